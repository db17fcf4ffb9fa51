/*
 * Lists the installed font families through fontconfig, each marked as fixed-width or not. One
 * call loads a configuration, asks it for family and spacing, and destroys every fontconfig object
 * it made before returning, so no state passes between calls.
 */
#include "platform/desktop/fontconfig_fonts.hpp"

#include <fontconfig/fontconfig.h>

namespace vesk::platform::desktop {

base::Result<std::vector<shell::FontFace>> FontconfigFonts::installed_font_faces() const {
    // A configuration of our own: the process-wide one is not safe to use from two
    // threads at once, and two font listings may overlap.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return base::fail("The font list isn't available");
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(config, pattern, objects);
    std::vector<shell::FontFace> faces;
    if (set != nullptr) {
        faces.reserve(static_cast<std::size_t>(set->nfont));
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch
                || family == nullptr)
                continue;
            // The lookup leaves this value alone when a font states no spacing, so such a font
            // counts as proportional. Dual-width fonts are not marked fixed-width either; only
            // FC_MONO and FC_CHARCELL are.
            int spacing = FC_PROPORTIONAL;
            FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
            faces.push_back({reinterpret_cast<const char*>(family),
                             spacing == FC_MONO || spacing == FC_CHARCELL});
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return faces;
}

}  // namespace vesk::platform::desktop
