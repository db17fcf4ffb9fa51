#pragma once

// The ffmpeg and sox command-line tools, for fixtures in formats our own writer does
// not make. Arguments are passed as a vector, never through a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs `program` with `args` and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args);

// ffmpeg -y -loglevel error -i in ... out; true on success.
bool ffmpeg_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::vector<std::string>& extra_args = {});

// sox in ... out; true on success.
bool sox_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                 const std::vector<std::string>& extra_args = {});

}  // namespace vesk::test
