// Audio files through libsndfile, and CSV tables of samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem::cli {

// An open audio file, read in blocks of interleaved doubles (full scale ±1).
class AudioReader {
public:
    // Throws Failure naming the file and libsndfile's reason.
    explicit AudioReader(std::string const& path);
    ~AudioReader();
    AudioReader(AudioReader const&) = delete;
    AudioReader& operator=(AudioReader const&) = delete;

    int channels() const noexcept { return channels_; }
    int rate() const noexcept { return rate_; }
    std::int64_t frames() const noexcept { return frames_; }
    int format() const noexcept { return format_; }  // libsndfile SF_FORMAT_* (major | subtype)

    // Reads up to `frames` frames into `out` (channels() per frame); returns how many were read.
    std::int64_t read(double* out, std::int64_t frames);

private:
    std::string path_;
    void* file_ = nullptr;  // SNDFILE*
    int channels_ = 0;
    int rate_ = 0;
    std::int64_t frames_ = 0;
    int format_ = 0;
};

// The output format: the container from the output's extension where it names one
// (wav, flac, aiff, ...), else the input's; the sample format from `bits` (8, 16, 24,
// 32, float, double) where given, else the input's; if the container cannot hold that
// sample format, the nearest it can (24-bit, then 16-bit PCM). `note` tells of a change.
// Throws UsageError for an unknown `bits`.
int choose_format(std::string const& out_path, int input_format, std::optional<std::string> const& bits, std::string& note);

// "WAV, 32-bit float" and the like.
std::string describe_format(int format);

// Writes interleaved doubles to an audio file (or, for a ".csv" name, a text table with a
// header row "frame,ch1,ch2,..."). Samples beyond ±1 are clipped for integer formats and counted.
class AudioWriter {
public:
    // Throws Failure if the file cannot be created.
    AudioWriter(std::string const& path, int channels, int rate, int format, int csv_digits = 9);
    ~AudioWriter();
    AudioWriter(AudioWriter const&) = delete;
    AudioWriter& operator=(AudioWriter const&) = delete;

    void write(double const* interleaved, std::int64_t frames);
    // Flushes and closes; throws Failure on a write error. Called by the destructor if not before.
    void close();
    std::int64_t clipped() const noexcept { return clipped_; }
    std::string const& path() const noexcept { return path_; }

private:
    std::string path_;
    int channels_;
    bool integer_format_ = false;
    void* file_ = nullptr;   // SNDFILE*
    std::FILE* csv_ = nullptr;
    int csv_digits_;
    std::int64_t frame_ = 0;
    std::int64_t clipped_ = 0;
};

bool is_csv_path(std::string const& path);

}  // namespace zem::cli
