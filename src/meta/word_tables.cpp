/*
 * Matches name words against fixed keyword tables and returns a kind hint, a category name or
 * tags. Each of the three lookups hands its words to detail::for_each_extended_word, which calls a
 * lambda word by word, and the lambda collects into locals. Category and tag matching go through
 * hash maps built from the tables on first use, while the kind words are compared directly. Table
 * position decides the category when several match, but it has no influence on the order of the
 * tags. Matching is exact, so words must arrive in lower case.
 */
#include "meta/word_tables.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "meta/name_words_detail.hpp"

namespace vesk::meta {
namespace {

using sv = std::string_view;

// The compound bassdrum sits here, so the words bass and drum together give Kick (index 0) ahead
// of Bass (6) and Drums (16). The size is written out in each keyword array: a number larger than
// the list would leave empty words at its end.
constexpr std::array<sv, 6> kKick = {"kick", "kicks", "kik", "kck", "bd", "bassdrum"};
constexpr std::array<sv, 7> kSnare = {"snare", "snares", "snr", "sd", "rim", "rims", "rimshot"};
constexpr std::array<sv, 5> kClap = {"clap", "claps", "clp", "snap", "snaps"};
constexpr std::array<sv, 17> kHat = {"hat",  "hats",    "hihat",     "hihats",  "hh",      "ohh",
                                     "chh",  "openhat", "closedhat", "cymbal",  "cymbals", "cym",
                                     "ride", "rides",   "crash",     "crashes", "splash"};
constexpr std::array<sv, 22> kPerc = {
    "perc",      "percs",    "percussion", "shaker",  "shakers", "tamb",    "tambourine", "conga",
    "congas",    "bongo",    "bongos",     "tom",     "toms",    "cowbell", "clave",      "claves",
    "woodblock", "triangle", "rumble",     "timbale", "guiro",   "cabasa"};
constexpr std::array<sv, 15> kVocal = {"vocal",    "vocals",    "vox",    "voice",  "voices",
                                       "acapella", "acappella", "adlib",  "adlibs", "chant",
                                       "chants",   "choir",     "spoken", "shout",  "shouts"};
// 808 is also a word in kTags, so this one name word yields both the category Bass and the tag
// 808.
constexpr std::array<sv, 9> kBass = {"bass", "basses", "sub",      "subs",     "808",
                                     "808s", "reese",  "bassline", "basslines"};
constexpr std::array<sv, 5> kGuitar = {"guitar", "guitars", "gtr", "strum", "strums"};
constexpr std::array<sv, 13> kKeys = {"keys",   "piano",    "pianos",  "rhodes", "organ",
                                      "organs", "epiano",   "ep",      "wurli",  "wurlitzer",
                                      "clav",   "clavinet", "keyboard"};
// chord, chords, arp and arps lead to Synth; the rows Chords and Arp have no keywords, so
// category_from_words does not return them.
constexpr std::array<sv, 16> kSynth = {"synth", "synths", "lead", "leads", "arp", "arps",
                                       "pluck", "plucks", "stab", "stabs", "seq", "sequence",
                                       "chord", "chords", "bell", "bells"};
constexpr std::array<sv, 13> kPad = {"pad",     "pads",     "drone",      "drones",      "atmos",
                                     "athmo",   "athmos",   "atmosphere", "atmospheres", "ambience",
                                     "texture", "textures", "soundscape"};
constexpr std::array<sv, 17> kStrings = {
    "strings", "string", "violin", "violins", "viola", "cello", "cellos", "orchestral", "pizz",
    "harp",    "harps",  "sitar",  "koto",    "oud",   "erhu",  "banjo",  "mandolin"};
constexpr std::array<sv, 16> kBrass = {
    "brass", "horn",   "horns",    "trumpet", "trumpets", "trombone", "sax",     "saxophone",
    "flute", "flutes", "woodwind", "duduk",   "clarinet", "oboe",     "bassoon", "shakuhachi"};
constexpr std::array<sv, 6> kMelody = {"melody", "melodies", "melodic", "hook", "hooks", "motif"};
// These general words sit at index 16, so a more specific hit wins: kick with beat gives Kick.
constexpr std::array<sv, 14> kDrums = {"drum",   "drums",     "beat",   "beats",   "break",
                                       "breaks", "breakbeat", "groove", "grooves", "top",
                                       "tops",   "fill",      "fills",  "kit"};
// glitch is a keyword here but not a word of kTags; glitchy is the reverse and yields the tag
// glitch without a category.
constexpr std::array<sv, 32> kFx = {
    "fx",        "sfx",        "vfx",         "riser",   "risers", "rise",     "uplifter",
    "uplifters", "downlifter", "downlifters", "sweep",   "sweeps", "upsweep",  "upsweeps",
    "downsweep", "downsweeps", "impact",      "impacts", "whoosh", "whooshes", "noise",
    "foley",     "transition", "transitions", "glitch",  "zap",    "laser",    "crackle",
    "rain",      "thunder",    "wind",        "field"};

// The position in this array is the priority that category_index stores, so moving a row can
// change which category wins. The keyword spans point into the constexpr arrays above, which have
// static storage.
const std::array<Category, 18> kCategories = {{
    {"Kick", kKick},
    {"Snare", kSnare},
    {"Clap", kClap},
    {"Hat", kHat},
    {"Perc", kPerc},
    {"Vocal", kVocal},
    {"Bass", kBass},
    {"Guitar", kGuitar},
    {"Keys", kKeys},
    {"Synth", kSynth},
    {"Pad", kPad},
    {"Strings", kStrings},
    {"Brass", kBrass},
    {"Melody", kMelody},
    {"Chords", {}},
    {"Arp", {}},
    {"Drums", kDrums},
    {"FX", kFx},
}};

// word is what gets matched and tag is what gets returned; several words may share a tag, as dist
// and distorted do.
struct TagRow {
    sv word;
    sv tag;
};

// 85 rows; the first row of a word counts ("cinematic" appears twice).
constexpr std::array<TagRow, 85> kTags = {{
    {"analog", "analog"},
    {"analogue", "analog"},
    {"digital", "digital"},
    {"dark", "dark"},
    {"bright", "bright"},
    {"warm", "warm"},
    {"cold", "cold"},
    {"tape", "tape"},
    {"vinyl", "vinyl"},
    {"dusty", "dusty"},
    {"lofi", "lofi"},
    {"808", "808"},
    {"909", "909"},
    {"707", "707"},
    {"acoustic", "acoustic"},
    {"electric", "electric"},
    {"wet", "wet"},
    {"dry", "dry"},
    {"processed", "processed"},
    {"distorted", "distorted"},
    {"dist", "distorted"},
    {"saturated", "saturated"},
    {"clean", "clean"},
    {"punchy", "punchy"},
    {"soft", "soft"},
    {"hard", "hard"},
    {"deep", "deep"},
    {"tight", "tight"},
    {"wide", "wide"},
    {"female", "female"},
    {"male", "male"},
    {"chopped", "chopped"},
    {"chop", "chopped"},
    {"chops", "chopped"},
    {"reversed", "reversed"},
    {"reverse", "reversed"},
    {"filtered", "filtered"},
    {"crunchy", "crunchy"},
    {"gritty", "gritty"},
    {"airy", "airy"},
    {"lush", "lush"},
    {"dirty", "dirty"},
    {"vintage", "vintage"},
    {"retro", "retro"},
    {"organic", "organic"},
    {"glitchy", "glitch"},
    {"trap", "trap"},
    {"house", "house"},
    {"techno", "techno"},
    {"dnb", "dnb"},
    {"jungle", "jungle"},
    {"hiphop", "hiphop"},
    {"boombap", "boombap"},
    {"garage", "garage"},
    {"ukg", "garage"},
    {"dubstep", "dubstep"},
    {"ambient", "ambient"},
    {"cinematic", "cinematic"},
    {"jazz", "jazz"},
    {"jazzy", "jazz"},
    {"funk", "funk"},
    {"funky", "funk"},
    {"soul", "soul"},
    {"soulful", "soul"},
    {"rnb", "rnb"},
    {"pop", "pop"},
    {"edm", "edm"},
    {"trance", "trance"},
    {"minimal", "minimal"},
    {"afro", "afro"},
    {"latin", "latin"},
    {"reggaeton", "reggaeton"},
    {"drill", "drill"},
    {"phonk", "phonk"},
    {"synthwave", "synthwave"},
    {"disco", "disco"},
    {"dub", "dub"},
    {"rock", "rock"},
    {"metal", "metal"},
    {"orchestral", "orchestral"},
    {"cinematic", "cinematic"},
    {"granular", "granular"},
    {"modular", "modular"},
    {"fm", "fm"},
    {"stereo", "stereo"},
}};

// Word -> lowest category index holding it; built once.
const std::unordered_map<sv, std::size_t>& category_index() {
    // The language runs this initializer once, on the first call, even when threads race to it.
    // The keys are views of the static tables, so the map holds no text of its own.
    static const auto index = [] {
        std::unordered_map<sv, std::size_t> map;
        for (std::size_t i = 0; i < kCategories.size(); ++i)
            for (sv word : kCategories[i].keywords)
                map.emplace(word, i);  // emplace keeps an earlier row
        return map;
    }();
    return index;
}

// Word -> tag of the first row with that word; built once.
const std::unordered_map<sv, sv>& tag_index() {
    static const auto index = [] {
        std::unordered_map<sv, sv> map;
        for (const TagRow& row : kTags)
            map.emplace(row.word, row.tag);
        return map;
    }();
    return index;
}

}  // namespace

std::span<const Category> category_table() {
    return kCategories;
}

// The flag for loop words is separate from kind, so a one-shot word that comes later cannot undo
// it. The words shot, one give 0 because shot counts by itself, and kick alone leaves 255.
std::uint8_t kind_from_words(const std::vector<std::string>& words) {
    std::uint8_t kind = kKindHintNone;
    bool loop = false;
    detail::for_each_extended_word(words, [&](sv w) {
        if (w == "lp" || w == "loop" || w == "loops" || w == "looped")
            loop = true;
        else if (w == "hit" || w == "hits" || w == "shot" || w == "shots" || w == "single"
                 || w == "oneshot" || w == "oneshots")
            kind = 0;
    });
    return loop ? 1 : kind;  // a loop word anywhere wins
}

// Keeps the smallest index seen, so word order has no effect: chords gives 9 (Synth), then piano
// lowers it to 8 (Keys).
std::optional<std::string> category_from_words(const std::vector<std::string>& words) {
    const auto& index = category_index();
    // One past the last index stands for no match yet; each real index is smaller, so the first
    // hit replaces it.
    std::size_t best = kCategories.size();
    detail::for_each_extended_word(words, [&](sv w) {
        const auto it = index.find(w);
        if (it != index.end())
            best = std::min(best, it->second);
    });
    if (best == kCategories.size())
        return std::nullopt;
    return std::string(kCategories[best].name);
}

// Duplicates are judged by tag, not by word: in dark, analogue, vinyl, analog the second and
// fourth words both map to analog, and the fourth is dropped. The linear search covers just the
// tags found so far.
std::vector<std::string> tags_from_words(const std::vector<std::string>& words) {
    const auto& index = tag_index();
    std::vector<std::string> tags;
    detail::for_each_extended_word(words, [&](sv w) {
        const auto it = index.find(w);
        if (it != index.end() && std::find(tags.begin(), tags.end(), it->second) == tags.end())
            tags.emplace_back(it->second);
    });
    return tags;
}

}  // namespace vesk::meta
