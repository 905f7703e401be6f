/*
 * Measures a plug-in's impulse response and writes it as CSV, either as the raw samples or as
 * magnitude and phase at log-spaced frequencies. measure_impulse_response opens and prepares one
 * instance and feeds it silence with a single impulse placed after the preroll. It runs this
 * through the same Processor and run_processor path as a render, keeping the output from the
 * impulse frame on, scaled back to a unit impulse. write_response evaluates the transfer function
 * of each output directly from those samples, one frequency at a time. When the outputs form whole
 * groups of the input count, it can also add the groups together channel by channel.
 */
#include "response.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <ostream>

#include "formats.hpp"
#include "render.hpp"

namespace zem::cli {

ImpulseResponse measure_impulse_response(std::string const& path, ResponseOptions const& options,
                                         std::vector<std::string>& notes) {
    auto plugin = open_plugin(path);
    prepare(*plugin, options.setup, notes);
    plugin->activate();
    int const inputs = plugin->num_inputs();
    int const outputs = plugin->num_outputs();
    if (inputs < 1) throw Failure(plugin->name() + " has no inputs to send an impulse into");
    // options.input is 0-based, but the message shows it 1-based, as it was given on the command
    // line.
    if (options.input >= inputs) {
        throw UsageError(dashed(opt::input) + " " + std::to_string(options.input + 1) + ": the plug-in has " + std::to_string(inputs) +
                         " inputs");
    }
    ImpulseResponse ir;
    ir.rate = options.setup.rate;
    ir.inputs = inputs;
    // A length of 0 means one second: 48000 frames at 48 kHz.
    std::int64_t const length = options.length > 0 ? options.length : static_cast<std::int64_t>(ir.rate);
    // A level in dB becomes a linear height: 0 dB gives 1.0, and -20 dB gives 0.1.
    double const height = std::pow(10.0, options.level_db / 20.0);

    std::vector<std::unique_ptr<Plugin>> instances;
    instances.push_back(std::move(plugin));
    // A signal with as many channels as inputs, run in float, gives one instance with a direct
    // one-to-one routing.
    Processor processor(std::move(instances), plan_channels(inputs, inputs, outputs), inputs, options.setup.block, false);
    ir.latency = processor.latency();
    ir.outputs.assign(static_cast<std::size_t>(outputs), {});
    for (auto& o : ir.outputs) o.reserve(static_cast<std::size_t>(length));

    std::int64_t const preroll = options.preroll;
    std::int64_t read_position = 0;
    auto const read = [&](double* in, std::int64_t frames) {
        std::fill(in, in + frames * inputs, 0.0);
        // The impulse goes only into the block that contains frame `preroll`, at its offset within
        // that block. It goes into every input, or only into options.input when that is set.
        if (read_position <= preroll && preroll < read_position + frames) {
            double* frame = in + (preroll - read_position) * inputs;
            for (int c = 0; c < inputs; ++c) {
                if (options.input < 0 || options.input == c) frame[c] = height;
            }
        }
        read_position += frames;
        // Always reports a full read, so the run never ends early.
        return frames;
    };
    std::int64_t write_position = 0;
    auto const write = [&](double const* out, std::int64_t frames) {
        for (std::int64_t f = 0; f < frames; ++f, ++write_position) {
            // Output before frame `preroll` is dropped. Each kept sample is divided by the height,
            // so a level of -20 dB still yields the unit-impulse response.
            if (write_position < preroll) continue;
            for (int c = 0; c < outputs; ++c) {
                ir.outputs[static_cast<std::size_t>(c)].push_back(out[f * outputs + c] / height);
            }
        }
    };
    RunOptions run;
    run.compensate = options.compensate;
    // The input length is preroll plus length with no tail, so each output gets `length` frames
    // after the dropped preroll.
    run_processor(processor, preroll + length, read, write, run);
    return ir;
}

namespace {

// The transfer function at `frequency`: sum of h[n] e^{-i w n}, by a rotating phasor that
// is renormalised now and then so rounding cannot make it drift.
std::complex<double> transfer(std::vector<double> const& h, double frequency, double rate) {
    // w is in radians per sample. At 12000 Hz and 48000 Hz, w is pi/2, so the phasor turns a
    // quarter of a circle per sample.
    double const w = 2.0 * std::numbers::pi * frequency / rate;
    std::complex<double> const step(std::cos(w), -std::sin(w));
    std::complex<double> phasor(1.0, 0.0);
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t n = 0; n < h.size(); ++n) {
        // Zero samples add nothing but still advance the phasor, which keeps n and the phase in
        // step.
        if (h[n] != 0.0) sum += h[n] * phasor;
        phasor *= step;
        // Every 1024 samples the phasor is scaled back to magnitude 1.
        if ((n & 1023) == 1023) phasor /= std::abs(phasor);
    }
    return sum;
}

void cell(std::ostream& out, std::complex<double> h) {
    double const magnitude = std::abs(h);
    // Magnitudes at or below 1e-15 print as -300 dB with 0 degrees, instead of taking the log of
    // zero or the angle of noise.
    double const db = magnitude > 1e-15 ? 20.0 * std::log10(magnitude) : -300.0;
    double const degrees = magnitude > 1e-15 ? std::arg(h) * 180.0 / std::numbers::pi : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, ",%.6f,%.3f", db, degrees);
    out << text;
}

}  // namespace

void write_response(ImpulseResponse const& ir, ResponseOptions const& options, std::ostream& out) {
    std::size_t const outputs = ir.outputs.size();
    std::size_t const group = static_cast<std::size_t>(ir.inputs);
    // Sums need more outputs than inputs, in whole multiples of the input count. With 2 inputs and
    // 6 outputs, sum1 = out1+out3+out5 and sum2 = out2+out4+out6.
    bool const sums = options.sum && outputs > group && group > 0 && outputs % group == 0;
    char text[64];
    if (options.impulse) {
        out << "frame,time_s";
        for (std::size_t k = 1; k <= outputs; ++k) out << ",out" << k;
        out << "\n";
        // Every output holds the same number of frames, so the first one gives the row count.
        std::size_t const frames = outputs == 0 ? 0 : ir.outputs[0].size();
        for (std::size_t n = 0; n < frames; ++n) {
            std::snprintf(text, sizeof text, "%zu,%.9f", n, static_cast<double>(n) / ir.rate);
            out << text;
            for (auto const& o : ir.outputs) {
                std::snprintf(text, sizeof text, ",%.9g", o[n]);
                out << text;
            }
            out << "\n";
        }
        return;
    }
    out << "frequency_hz";
    for (std::size_t k = 1; k <= outputs; ++k) out << ",out" << k << "_db,out" << k << "_deg";
    if (sums) {
        for (std::size_t c = 1; c <= group; ++c) out << ",sum" << c << "_db,sum" << c << "_deg";
    }
    out << "\n";
    // With no upper limit given, the top frequency is just under half the rate: 23995.2 Hz at 48
    // kHz.
    double const to = options.to > 0.0 ? options.to : ir.rate * 0.4999;
    // At least two points are needed, so that points - 1 is never zero in the spacing below.
    int const points = std::max(options.points, 2);
    for (int p = 0; p < points; ++p) {
        // Log spacing from `from` to `to`: p = 0 gives `from` exactly, and the last point gives
        // `to`.
        double const f = options.from * std::pow(to / options.from, static_cast<double>(p) / (points - 1));
        std::snprintf(text, sizeof text, "%.4f", f);
        out << text;
        std::vector<std::complex<double>> h;
        for (auto const& o : ir.outputs) {
            h.push_back(transfer(o, f, ir.rate));
            cell(out, h.back());
        }
        if (sums) {
            for (std::size_t c = 0; c < group; ++c) {
                std::complex<double> total(0.0, 0.0);
                // h holds one value per output in output order, so stepping by `group` from c
                // collects channel c of every group.
                for (std::size_t k = c; k < outputs; k += group) total += h[k];
                cell(out, total);
            }
        }
        out << "\n";
    }
}

}  // namespace zem::cli
