/*
 * Reads audio through libsndfile into interleaved doubles, and writes them back either through
 * libsndfile or as a CSV text table. choose_format builds an output format word from the output
 * path's extension, an optional bits request and the input's format, testing each candidate with
 * sf_format_check. describe_format turns such a word into libsndfile's own names for notes and
 * errors. AudioReader and AudioWriter each own one open handle, kept as void* so the header needs
 * no libsndfile include. The writer's close may be called directly; after that the destructor
 * finds nothing left to close.
 */
#include "audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "args.hpp"

namespace zem::cli {

namespace {

// Casts back the opaque handle that the header stores as void*.
SNDFILE* as_sndfile(void* p) { return static_cast<SNDFILE*>(p); }

// Lower-cased, so "Take.WAV" matches ".wav". A path without an extension yields "", which matches
// no container.
std::string extension_of(std::string const& path) {
    return lower(std::filesystem::path(path).extension().string());
}

// Pairs an output file extension with a libsndfile major format. choose_format scans the whole
// table, and each extension appears in it once.
struct Container {
    char const* extension;
    int major;
};
constexpr Container kContainers[] = {
    {".wav", SF_FORMAT_WAV},   {".wave", SF_FORMAT_WAV},  {".flac", SF_FORMAT_FLAC}, {".aif", SF_FORMAT_AIFF},
    {".aiff", SF_FORMAT_AIFF}, {".aifc", SF_FORMAT_AIFF}, {".au", SF_FORMAT_AU},     {".snd", SF_FORMAT_AU},
    {".caf", SF_FORMAT_CAF},   {".w64", SF_FORMAT_W64},   {".rf64", SF_FORMAT_RF64}, {".ogg", SF_FORMAT_OGG},
    {".oga", SF_FORMAT_OGG},
};

// Case-insensitive. 8-bit is unsigned PCM for WAV, W64 and RF64 and signed elsewhere, so "8" with
// AIFF gives PCM_S8. Any other word throws UsageError naming the option.
int subtype_for_bits(std::string const& bits, int major) {
    std::string const b = lower(bits);
    if (b == "8") return major == SF_FORMAT_WAV || major == SF_FORMAT_W64 || major == SF_FORMAT_RF64 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    if (b == "16") return SF_FORMAT_PCM_16;
    if (b == "24") return SF_FORMAT_PCM_24;
    if (b == "32") return SF_FORMAT_PCM_32;
    if (b == "float" || b == "f32" || b == "32f") return SF_FORMAT_FLOAT;
    if (b == "double" || b == "f64" || b == "64f") return SF_FORMAT_DOUBLE;
    throw UsageError(dashed(opt::bits) + " takes 8, 16, 24, 32, float or double, not " + quoted(bits));
}

// The probe always uses two channels at 48000 Hz, so the answer may differ from what the real
// channel count and rate allow; AudioWriter checks again with those.
bool valid(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 2;
    info.samplerate = 48000;
    return sf_format_check(&info) != 0;
}

// False only for float, double, Vorbis and Opus. The writer counts clipping for every other
// subtype.
bool is_integer_subtype(int format) {
    int const sub = format & SF_FORMAT_SUBMASK;
    return sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE && sub != SF_FORMAT_VORBIS && sub != SF_FORMAT_OPUS;
}

}  // namespace

bool is_csv_path(std::string const& path) { return extension_of(path) == ".csv"; }

// Checks that the file exists first, so a missing path gets its own message rather than
// libsndfile's.
AudioReader::AudioReader(std::string const& path) : path_(path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw Failure("no such file: " + path);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With a null handle, sf_strerror reports why the last open failed.
        throw Failure("cannot read " + path + " as audio: " + sf_strerror(nullptr));
    }
    file_ = file;
    channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = info.frames;
    format_ = info.format;
    // A throwing constructor runs no destructor, so the handle is closed by hand here before
    // throwing.
    if (channels_ < 1 || rate_ < 1) {
        sf_close(file);
        file_ = nullptr;
        throw Failure(path + " has no channels or no sample rate");
    }
}

AudioReader::~AudioReader() {
    if (file_ != nullptr) sf_close(as_sndfile(file_));
}

// At the end of the file fewer frames come back than were asked for. A short count is an error
// only when libsndfile records one, so a return of 0 means the end.
std::int64_t AudioReader::read(double* out, std::int64_t frames) {
    sf_count_t const n = sf_readf_double(as_sndfile(file_), out, frames);
    if (n < 0) throw Failure("cannot read " + path_ + ": " + sf_strerror(as_sndfile(file_)));
    if (n < frames && sf_error(as_sndfile(file_)) != SF_ERR_NO_ERROR) {
        throw Failure("cannot read " + path_ + ": " + sf_strerror(as_sndfile(file_)));
    }
    return n;
}

int choose_format(std::string const& out_path, int input_format, std::optional<std::string> const& bits,
                  std::string& note) {
    note.clear();
    // Starts from the input's container. An output extension found in kContainers replaces it; an
    // unknown extension keeps the input's.
    int major = input_format & SF_FORMAT_TYPEMASK;
    std::string const ext = extension_of(out_path);
    for (auto const& c : kContainers) {
        if (ext == c.extension) major = c.major;
    }
    int sub = bits ? subtype_for_bits(*bits, major) : (input_format & SF_FORMAT_SUBMASK);
    // OGG with no bits request takes Vorbis rather than the input's subtype.
    if (major == SF_FORMAT_OGG && !bits) sub = SF_FORMAT_VORBIS;
    int format = major | sub;
    // Fallbacks are tried in the order 24-bit PCM, 16-bit PCM, Vorbis. For example, FLAC with a
    // float input fails the check, FLAC with PCM_24 passes, and note reports the change.
    if (!valid(format)) {
        for (int fallback : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS}) {
            if (valid(major | fallback)) {
                format = major | fallback;
                break;
            }
        }
        if (!valid(format)) throw Failure("libsndfile cannot write " + out_path + " in any format we know");
        // The note is built from two descriptions: the container is the text before the first ", "
        // of the wanted one, and each sample format is the text after it.
        std::string const wanted = describe_format(major | sub);
        std::string const written = describe_format(format);
        // "FLAC (...), 32 bit float" -> the container and the sample format, separately.
        auto const container = wanted.substr(0, wanted.find(", "));
        auto const sample = [](std::string const& d) { return d.substr(d.find(", ") + 2); };
        note = container + " cannot hold " + sample(wanted) + " samples; writing " + sample(written);
    }
    return format;
}

// Looks up the major format and the subtype separately with SFC_GET_FORMAT_INFO; whichever is
// unknown shows as "?".
std::string describe_format(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO sub{};
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string m = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name ? major.name : "?";
    std::string s = sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name ? sub.name : "?";
    return m + ", " + s;
}

AudioWriter::AudioWriter(std::string const& path, int channels, int rate, int format, int csv_digits)
    : path_(path), channels_(channels), csv_digits_(csv_digits) {
    // CSV output bypasses libsndfile: rate and format are ignored, and only the channel count
    // shapes the header row.
    if (is_csv_path(path)) {
        csv_ = std::fopen(path.c_str(), "w");
        if (csv_ == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
        std::fputs("frame", csv_);
        for (int c = 1; c <= channels; ++c) std::fprintf(csv_, ",ch%d", c);
        std::fputc('\n', csv_);
        return;
    }
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    // Checked here with the real channels and rate, so the error can name them.
    if (sf_format_check(&info) == 0) {
        throw Failure("cannot write " + path + " as " + describe_format(format) + " with " + std::to_string(channels) +
                      " channels at " + std::to_string(rate) + " Hz");
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
    file_ = file;
    // Clipping is counted only for integer subtypes, where values beyond ±1 cannot be stored.
    integer_format_ = is_integer_subtype(format);
    // Integer formats clip rather than wrap; we count the clipped samples ourselves.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// A destructor must not throw, so errors from close are swallowed here. Call close() first to see
// them.
AudioWriter::~AudioWriter() {
    try {
        close();
    } catch (...) {
    }
}

void AudioWriter::write(double const* interleaved, std::int64_t frames) {
    std::size_t const n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (integer_format_) {
        // The test is written as !(|x| <= 1), so NaN samples also count as clipped.
        clipped_ += std::count_if(interleaved, interleaved + n, [](double x) { return !(std::fabs(x) <= 1.0); });
    }
    if (csv_ != nullptr) {
        for (std::int64_t f = 0; f < frames; ++f) {
            // frame_ starts at 0 and continues across write calls, so the frame column numbers the
            // whole file.
            std::fprintf(csv_, "%lld", static_cast<long long>(frame_++));
            for (int c = 0; c < channels_; ++c) {
                // Samples are printed with %g at csv_digits_ significant digits.
                std::fprintf(csv_, ",%.*g", csv_digits_, interleaved[f * channels_ + c]);
            }
            std::fputc('\n', csv_);
        }
        if (std::ferror(csv_)) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
        return;
    }
    sf_count_t const written = sf_writef_double(as_sndfile(file_), interleaved, frames);
    if (written != frames) throw Failure("cannot write " + path_ + ": " + sf_strerror(as_sndfile(file_)));
}

// Each handle is set to null before a possible throw, so a second close, or the destructor, does
// nothing more.
void AudioWriter::close() {
    if (csv_ != nullptr) {
        bool const failed = std::fclose(csv_) != 0;
        csv_ = nullptr;
        if (failed) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
    }
    if (file_ != nullptr) {
        sf_write_sync(as_sndfile(file_));
        int const result = sf_close(as_sndfile(file_));
        file_ = nullptr;
        if (result != 0) throw Failure("cannot finish " + path_ + ": " + sf_error_number(result));
    }
}

}  // namespace zem::cli
