// Build-time tool: turns the interface build folder into a generated C++ source file
// (the asset table) and one binary blob it includes. Each file is Brotli-compressed
// on its own; every script file gets a SHA-256 hash for the content security policy,
// and every HTML page the hashes of its inline scripts.
//
//   vesk_embed_assets <dist folder> <out.cpp> <out.bin>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::string bytes;
    std::size_t offset = 0;
    std::size_t stored = 0;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    // Quality 11 on small text, 9 on large files, to keep builds quick.
    const int quality = bytes.size() > (1u << 20) ? 9 : BROTLI_MAX_QUALITY;
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::cerr << "embed_assets: compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    std::size_t at = 0;
    while ((at = low.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = low.find('>', at);
        if (tag_end == std::string::npos)
            break;
        const std::string tag = low.substr(at, tag_end - at);
        const std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        if (tag.find(" src") == std::string::npos && close > tag_end + 1) {
            out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        }
        at = close;
    }
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: vesk_embed_assets <dist folder> <out.cpp> <out.bin>\n";
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    const fs::path dist = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);

    std::vector<File> files;
    if (fs::is_directory(dist)) {
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file())
                continue;
            const fs::path rel = fs::relative(entry.path(), dist);
            std::string key;
            for (const auto& part : rel)
                key += "/" + part.string();
            files.push_back(File{key, read_file(entry.path())});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.key < b.key; });

    std::string blob;
    std::vector<std::string> global_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    for (File& f : files) {
        const std::string stored = compress(f.bytes);
        f.offset = blob.size();
        f.stored = stored.size();
        blob += stored;
        if (f.key.ends_with(".js") || f.key.ends_with(".mjs"))
            global_hashes.push_back(sha256_source(f.bytes));
        if (f.key.ends_with(".html")) {
            std::vector<std::string> hashes;
            for (const auto& script : inline_scripts(f.bytes))
                hashes.push_back(sha256_source(script));
            if (!hashes.empty())
                page_hashes.emplace_back(f.key, std::move(hashes));
        }
    }
    if (blob.empty())
        blob.push_back('\0');  // .incbin of an empty file gives no symbol room

    {
        std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
        bin << blob;
    }

    std::string path_text;
    for (char c : out_bin.string()) {
        if (c == '"' || c == '\\')
            path_text += '\\';
        path_text += c;
    }

    std::ostringstream cpp;
    cpp << "// Generated by vesk_embed_assets from the interface build. Do not edit.\n"
        << "#include \"shell/embedded_assets.hpp\"\n\n"
        << "__asm__(\".section .rodata.vesk_assets,\\\"a\\\"\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \"vesk_embedded_assets_blob:\\n\"\n"
        << "        \".incbin \\\"" << path_text << "\\\"\\n\"\n"
        << "        \".previous\\n\");\n"
        << "extern \"C\" const unsigned char vesk_embedded_assets_blob[];\n\n"
        << "namespace vesk::shell {\n\n"
        << "const AssetTable& embedded_assets() {\n"
        << "    static const AssetTable table(\n        {\n";
    for (const File& f : files) {
        cpp << "            AssetEntry{" << cpp_string(f.key) << ", {vesk_embedded_assets_blob + "
            << f.offset << ", " << f.stored << "}, " << f.bytes.size() << "},\n";
    }
    cpp << "        },\n        ScriptHashes{{";
    for (const auto& h : global_hashes)
        cpp << cpp_string(h) << ", ";
    cpp << "}, {";
    for (const auto& [page, hashes] : page_hashes) {
        cpp << "{" << cpp_string(page) << ", {";
        for (const auto& h : hashes)
            cpp << cpp_string(h) << ", ";
        cpp << "}}, ";
    }
    cpp << "}});\n    return table;\n}\n\n}  // namespace vesk::shell\n";

    {
        std::ofstream out(out_cpp, std::ios::binary | std::ios::trunc);
        out << cpp.str();
    }
    std::cout << "embed_assets: " << files.size() << " files, " << blob.size() << " bytes stored\n";
    return 0;
}
