// Our own declarations of the CLAP binary interface, as far as this suite uses
// it: the version, the library's entry record, the plug-in factory, the
// descriptor, host and plug-in records, processing (audio buffers, events and
// their lists, the transport), and the extensions params, state, audio-ports
// and latency on the plug-in's side, params, latency and log on the host's.
// Written from the format's published binary layout (LP64, x86-64, the C
// calling convention); the static_asserts pin every size and offset hosts
// compiled against that layout expect.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::clap {

// Plain C records: the function pointers use the C calling convention, which on
// x86-64 Linux is C++'s too.

struct clap_version_t {
    // Three uint32 fields with no padding give the 12-byte, 4-aligned record pinned below, so any
    // record that starts with it and then holds a pointer gets 4 bytes of padding in between.
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The interface revision this suite is written against. Hosts load any plug-in
// of major version 1 or later.
inline constexpr clap_version_t version{1, 2, 0};

using clap_id = std::uint32_t;
// All 32 bits set, 4294967295, the largest value a clap_id can hold.
inline constexpr clap_id invalid_id = 0xFFFFFFFFu;

// Fixed sizes of the text arrays inside records.
inline constexpr std::size_t name_size = 256;
// These fix the byte sizes of the char arrays inside clap_param_info_t and clap_audio_port_info_t,
// and with them the offset of every member that follows those arrays.
inline constexpr std::size_t path_size = 1024;

// ---- The library ------------------------------------------------------------

// The record a CLAP library exports as the data symbol `clap_entry`.
struct clap_plugin_entry_t {
    clap_version_t clap_version;
    bool (*init)(char const* plugin_path);
    void (*deinit)();
    // Answers an untyped pointer for a factory identifier such as plugin_factory_id; the caller
    // converts it to the record that identifier names, here clap_plugin_factory_t.
    void const* (*get_factory)(char const* factory_id);
};

struct clap_plugin_descriptor_t {
    clap_version_t clap_version;
    // The eight text members and features are all pointers, so the descriptor holds only addresses
    // and the strings they lead to must outlive it.
    char const* id;
    char const* name;
    char const* vendor;
    char const* url;
    char const* manual_url;
    char const* support_url;
    char const* version;
    char const* description;
    char const* const* features;  // null-terminated
};

// Declared ahead because the factory's create_plugin and the functions inside each record refer to
// these types by pointer before they are defined.
struct clap_host_t;
struct clap_plugin_t;

// The text given to get_factory to reach clap_plugin_factory_t; as a char array its size counts
// the terminating null.
inline constexpr char const plugin_factory_id[] = "clap.plugin-factory";

// Function pointers only, each taking the factory itself as its first argument, the C form of a
// method call, since a plain C record has no this.
struct clap_plugin_factory_t {
    std::uint32_t (*get_plugin_count)(clap_plugin_factory_t const* factory);
    clap_plugin_descriptor_t const* (*get_plugin_descriptor)(clap_plugin_factory_t const* factory,
                                                             std::uint32_t index);
    // The host passes its own clap_host_t and the id of one descriptor and gets back a
    // clap_plugin_t, so each instance receives the host record it is made for.
    clap_plugin_t const* (*create_plugin)(clap_plugin_factory_t const* factory, clap_host_t const* host,
                                          char const* plugin_id);
};

// ---- Host and plug-in -------------------------------------------------------

struct clap_host_t {
    clap_version_t clap_version;
    // An untyped pointer for the host's own state; every host callback receives the clap_host_t,
    // and through it this pointer.
    void* host_data;
    char const* name;
    char const* vendor;
    char const* url;
    char const* version;
    // Answers an untyped pointer for an extension name such as ext_params, ext_latency or ext_log,
    // to be converted to clap_host_params_t, clap_host_latency_t or clap_host_log_t accordingly.
    void const* (*get_extension)(clap_host_t const* host, char const* extension_id);  // thread-safe
    void (*request_restart)(clap_host_t const* host);                                  // thread-safe
    void (*request_process)(clap_host_t const* host);                                  // thread-safe
    void (*request_callback)(clap_host_t const* host);                                 // thread-safe
};

// Declared ahead so process can take it by pointer; its definition needs the event and buffer
// records that come later.
struct clap_process_t;

using clap_process_status = std::int32_t;
// process answers one of these plain int32 values, which run 0 to 4, with 0 for an error.
inline constexpr clap_process_status process_error = 0;
inline constexpr clap_process_status process_continue = 1;
inline constexpr clap_process_status process_continue_if_not_quiet = 2;
inline constexpr clap_process_status process_tail = 3;
inline constexpr clap_process_status process_sleep = 4;

struct clap_plugin_t {
    clap_plugin_descriptor_t const* desc;
    // The plug-in's counterpart of host_data: each function receives the clap_plugin_t and reaches
    // per-instance state through this pointer.
    void* plugin_data;
    bool (*init)(clap_plugin_t const* plugin);                      // main thread
    void (*destroy)(clap_plugin_t const* plugin);                   // main thread
    bool (*activate)(clap_plugin_t const* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);               // main thread
    void (*deactivate)(clap_plugin_t const* plugin);                // main thread
    bool (*start_processing)(clap_plugin_t const* plugin);          // audio thread
    void (*stop_processing)(clap_plugin_t const* plugin);           // audio thread
    void (*reset)(clap_plugin_t const* plugin);                     // audio thread
    clap_process_status (*process)(clap_plugin_t const* plugin, clap_process_t const* process);  // audio thread
    // Works like the host's get_extension, with ext_params, ext_state, ext_audio_ports or
    // ext_latency naming the clap_plugin_*_t record to convert the answer to.
    void const* (*get_extension)(clap_plugin_t const* plugin, char const* id);                    // thread-safe
    void (*on_main_thread)(clap_plugin_t const* plugin);                                           // main thread
};

// ---- Events -----------------------------------------------------------------

struct clap_event_header_t {
    // Because size counts the whole event, a clap_event_param_value_t carries 56, of which 56 - 16
    // = 40 bytes follow the header.
    std::uint32_t size;  // of the whole event, header included
    std::uint32_t time;  // frame offset in the block
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// The event_* type numbers below belong to this space_id, so a type value is read together with
// space_id.
inline constexpr std::uint16_t core_event_space_id = 0;

inline constexpr std::uint32_t event_is_live = 1u << 0;
inline constexpr std::uint32_t event_dont_record = 1u << 1;

// Values of the header's type field; 5 goes with clap_event_param_value_t and 9 with
// clap_event_transport_t, the two event records declared here.
enum : std::uint16_t {
    event_note_on = 0,
    event_note_off = 1,
    event_note_choke = 2,
    event_note_end = 3,
    event_note_expression = 4,
    event_param_value = 5,
    event_param_mod = 6,
    event_param_gesture_begin = 7,
    event_param_gesture_end = 8,
    event_transport = 9,
    event_midi = 10,
    event_midi_sysex = 11,
    event_midi2 = 12,
};

struct clap_event_param_value_t {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;  // -1: every note
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Positions in beats and seconds are fixed-point numbers with this factor.
inline constexpr std::int64_t beattime_factor = std::int64_t{1} << 31;
// With factor 2^31 = 2147483648, 1.5 beats is stored as 3221225472, and an int64 position reaches
// 2^63 / 2^31 = 2^32, about 4.29 billion beats or seconds.
inline constexpr std::int64_t sectime_factor = std::int64_t{1} << 31;

// Bits of clap_event_transport_t::flags, numbered 0 to 7: the four has_ bits first, the four is_
// bits after.
enum : std::uint32_t {
    transport_has_tempo = 1u << 0,
    transport_has_beats_timeline = 1u << 1,
    transport_has_seconds_timeline = 1u << 2,
    transport_has_time_signature = 1u << 3,
    transport_is_playing = 1u << 4,
    transport_is_recording = 1u << 5,
    transport_is_loop_active = 1u << 6,
    transport_is_within_pre_roll = 1u << 7,
};

struct clap_event_transport_t {
    clap_event_header_t header;
    std::uint32_t flags;
    // Divide by beattime_factor for beats; the _seconds fields scale by sectime_factor instead.
    std::int64_t song_pos_beats;
    std::int64_t song_pos_seconds;
    double tempo;      // beats per minute
    double tempo_inc;  // per frame
    std::int64_t loop_start_beats;
    std::int64_t loop_end_beats;
    std::int64_t loop_start_seconds;
    std::int64_t loop_end_seconds;
    std::int64_t bar_start;
    std::int32_t bar_number;
    std::uint16_t tsig_num;
    std::uint16_t tsig_denom;
};

struct clap_input_events_t {
    void* ctx;
    // size and get make an indexed list: valid indices run 0 to size-1, and each entry's header
    // type says which record the pointer leads to.
    std::uint32_t (*size)(clap_input_events_t const* list);
    clap_event_header_t const* (*get)(clap_input_events_t const* list, std::uint32_t index);
};

struct clap_output_events_t {
    void* ctx;
    // Answers a bool for each event; an event whose push answers false was not taken.
    bool (*try_push)(clap_output_events_t const* list, clap_event_header_t const* event);
};

// ---- Processing -------------------------------------------------------------

struct clap_audio_buffer_t {
    // Each is an array of per-channel sample arrays, one pointer for each of channel_count
    // channels, in 32-bit or 64-bit floats.
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
};

struct clap_process_t {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    clap_event_transport_t const* transport;  // null: no time information
    // audio_inputs points at audio_inputs_count buffers in a row and audio_outputs at
    // audio_outputs_count; only the outputs are non-const, as the plug-in writes into them.
    clap_audio_buffer_t const* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    clap_input_events_t const* in_events;
    clap_output_events_t const* out_events;
};

// ---- Extension: params ------------------------------------------------------

inline constexpr char const ext_params[] = "clap.params";

enum : std::uint32_t {
    // Bits of clap_param_info_t::flags; bits 11 to 14 are left unused here, so
    // param_requires_process is bit 15 and param_is_enum bit 16.
    param_is_stepped = 1u << 0,
    param_is_periodic = 1u << 1,
    param_is_hidden = 1u << 2,
    param_is_readonly = 1u << 3,
    param_is_bypass = 1u << 4,
    param_is_automatable = 1u << 5,
    param_is_automatable_per_note_id = 1u << 6,
    param_is_automatable_per_key = 1u << 7,
    param_is_automatable_per_channel = 1u << 8,
    param_is_automatable_per_port = 1u << 9,
    param_is_modulatable = 1u << 10,
    param_requires_process = 1u << 15,
    param_is_enum = 1u << 16,
};

struct clap_param_info_t {
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[name_size];
    char module[path_size];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t {
    // get_info takes an index from 0 to count-1, while get_value, value_to_text and text_to_value
    // take a clap_id instead.
    std::uint32_t (*count)(clap_plugin_t const* plugin);  // main thread
    bool (*get_info)(clap_plugin_t const* plugin, std::uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(clap_plugin_t const* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text)(clap_plugin_t const* plugin, clap_id param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    bool (*text_to_value)(clap_plugin_t const* plugin, clap_id param_id, char const* param_value_text,
                          double* out_value);
    // Active: the audio thread, never beside process; inactive: the main thread.
    void (*flush)(clap_plugin_t const* plugin, clap_input_events_t const* in, clap_output_events_t const* out);
};

enum : std::uint32_t {
    param_rescan_values = 1u << 0,
    param_rescan_text = 1u << 1,
    param_rescan_info = 1u << 2,
    param_rescan_all = 1u << 3,
};

struct clap_host_params_t {
    void (*rescan)(clap_host_t const* host, std::uint32_t flags);                      // main thread
    void (*clear)(clap_host_t const* host, clap_id param_id, std::uint32_t flags);     // main thread
    void (*request_flush)(clap_host_t const* host);                                    // thread-safe
};

// ---- Extension: state -------------------------------------------------------

inline constexpr char const ext_state[] = "clap.state";

// Both answer the bytes moved, which may be fewer than asked; read answers 0 at
// the end of the stream, either answers -1 for an error.
struct clap_istream_t {
    // A reader that needs n bytes loops, since one read may move fewer, and stops once read
    // answers 0 or -1.
    void* ctx;
    std::int64_t (*read)(clap_istream_t const* stream, void* buffer, std::uint64_t size);
};

struct clap_ostream_t {
    void* ctx;
    std::int64_t (*write)(clap_ostream_t const* stream, void const* buffer, std::uint64_t size);
};

struct clap_plugin_state_t {
    bool (*save)(clap_plugin_t const* plugin, clap_ostream_t const* stream);  // main thread
    bool (*load)(clap_plugin_t const* plugin, clap_istream_t const* stream);  // main thread
};

// ---- Extension: audio-ports -------------------------------------------------

inline constexpr char const ext_audio_ports[] = "clap.audio-ports";
// Texts for clap_audio_port_info_t::port_type, which is a pointer, so the record stores only the
// address of such a string.
inline constexpr char const port_mono[] = "mono";
inline constexpr char const port_stereo[] = "stereo";

enum : std::uint32_t {
    audio_port_is_main = 1u << 0,
    audio_port_supports_64bits = 1u << 1,
    audio_port_prefers_64bits = 1u << 2,
    audio_port_requires_common_sample_size = 1u << 3,
};

struct clap_audio_port_info_t {
    clap_id id;
    char name[name_size];
    std::uint32_t flags;
    std::uint32_t channel_count;
    char const* port_type;
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t {
    // is_input picks the input or the output side, and get's index runs from 0 to the count for
    // that same side minus 1.
    std::uint32_t (*count)(clap_plugin_t const* plugin, bool is_input);  // main thread
    bool (*get)(clap_plugin_t const* plugin, std::uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

// ---- Extension: latency -----------------------------------------------------

inline constexpr char const ext_latency[] = "clap.latency";

struct clap_plugin_latency_t {
    std::uint32_t (*get)(clap_plugin_t const* plugin);  // main thread, while (being) activated
};

// A latency may change only while the plug-in is being activated; an active
// plug-in whose latency changed asks for a restart instead.
struct clap_host_latency_t {
    void (*changed)(clap_host_t const* host);  // main thread, during activate
};

// ---- Extension: log ---------------------------------------------------------

inline constexpr char const ext_log[] = "clap.log";

enum : std::int32_t {
    // Severities for clap_host_log_t::log, 0 to 6; the last two say which side misbehaved rather
    // than how serious the message is.
    log_debug = 0,
    log_info = 1,
    log_warning = 2,
    log_error = 3,
    log_fatal = 4,
    log_host_misbehaving = 5,
    log_plugin_misbehaving = 6,
};

struct clap_host_log_t {
    void (*log)(clap_host_t const* host, std::int32_t severity, char const* message);  // thread-safe
};

// ---- The layout, pinned -----------------------------------------------------

static_assert(sizeof(clap_version_t) == 12 && alignof(clap_version_t) == 4);

// The 12-byte version padded to 16 puts init at 16, then each 8-byte pointer follows at 24 and 32,
// for 40 in all.
static_assert(offsetof(clap_plugin_entry_t, init) == 16);
static_assert(offsetof(clap_plugin_entry_t, deinit) == 24);
static_assert(offsetof(clap_plugin_entry_t, get_factory) == 32);
static_assert(sizeof(clap_plugin_entry_t) == 40);

// The version plus 4 bytes of padding, then nine 8-byte pointers from 16 to 80: 16 + 9 × 8 = 88.
static_assert(offsetof(clap_plugin_descriptor_t, id) == 16);
static_assert(offsetof(clap_plugin_descriptor_t, name) == 24);
static_assert(offsetof(clap_plugin_descriptor_t, vendor) == 32);
static_assert(offsetof(clap_plugin_descriptor_t, url) == 40);
static_assert(offsetof(clap_plugin_descriptor_t, manual_url) == 48);
static_assert(offsetof(clap_plugin_descriptor_t, support_url) == 56);
static_assert(offsetof(clap_plugin_descriptor_t, version) == 64);
static_assert(offsetof(clap_plugin_descriptor_t, description) == 72);
static_assert(offsetof(clap_plugin_descriptor_t, features) == 80);
static_assert(sizeof(clap_plugin_descriptor_t) == 88);

static_assert(offsetof(clap_plugin_factory_t, get_plugin_count) == 0);
static_assert(offsetof(clap_plugin_factory_t, get_plugin_descriptor) == 8);
static_assert(offsetof(clap_plugin_factory_t, create_plugin) == 16);
static_assert(sizeof(clap_plugin_factory_t) == 24);

// After the padded version, five data pointers fill 16 to 48 and four function pointers 56 to 80,
// so 88 bytes.
static_assert(offsetof(clap_host_t, host_data) == 16);
static_assert(offsetof(clap_host_t, name) == 24);
static_assert(offsetof(clap_host_t, vendor) == 32);
static_assert(offsetof(clap_host_t, url) == 40);
static_assert(offsetof(clap_host_t, version) == 48);
static_assert(offsetof(clap_host_t, get_extension) == 56);
static_assert(offsetof(clap_host_t, request_restart) == 64);
static_assert(offsetof(clap_host_t, request_process) == 72);
static_assert(offsetof(clap_host_t, request_callback) == 80);
static_assert(sizeof(clap_host_t) == 88);

// Twelve 8-byte pointers with no padding between them: 12 × 8 = 96.
static_assert(offsetof(clap_plugin_t, desc) == 0);
static_assert(offsetof(clap_plugin_t, plugin_data) == 8);
static_assert(offsetof(clap_plugin_t, init) == 16);
static_assert(offsetof(clap_plugin_t, destroy) == 24);
static_assert(offsetof(clap_plugin_t, activate) == 32);
static_assert(offsetof(clap_plugin_t, deactivate) == 40);
static_assert(offsetof(clap_plugin_t, start_processing) == 48);
static_assert(offsetof(clap_plugin_t, stop_processing) == 56);
static_assert(offsetof(clap_plugin_t, reset) == 64);
static_assert(offsetof(clap_plugin_t, process) == 72);
static_assert(offsetof(clap_plugin_t, get_extension) == 80);
static_assert(offsetof(clap_plugin_t, on_main_thread) == 88);
static_assert(sizeof(clap_plugin_t) == 96);

// Two uint32, then two uint16 side by side at 8 and 10, then flags at 12: 16 bytes with no
// padding.
static_assert(offsetof(clap_event_header_t, size) == 0);
static_assert(offsetof(clap_event_header_t, time) == 4);
static_assert(offsetof(clap_event_header_t, space_id) == 8);
static_assert(offsetof(clap_event_header_t, type) == 10);
static_assert(offsetof(clap_event_header_t, flags) == 12);
static_assert(sizeof(clap_event_header_t) == 16);

// param_id at 16 is followed by 4 bytes of padding so cookie is 8-aligned at 24; after key at 40
// come 6 more so value lands at 48, 56 in all.
static_assert(offsetof(clap_event_param_value_t, param_id) == 16);
static_assert(offsetof(clap_event_param_value_t, cookie) == 24);
static_assert(offsetof(clap_event_param_value_t, note_id) == 32);
static_assert(offsetof(clap_event_param_value_t, port_index) == 36);
static_assert(offsetof(clap_event_param_value_t, channel) == 38);
static_assert(offsetof(clap_event_param_value_t, key) == 40);
static_assert(offsetof(clap_event_param_value_t, value) == 48);
static_assert(sizeof(clap_event_param_value_t) == 56);

// flags at 16, then 4 padding bytes so song_pos_beats starts at 24; nine 8-byte fields run to 96,
// bar_number fills 96 to 100, and the two uint16 end at 104.
static_assert(offsetof(clap_event_transport_t, flags) == 16);
static_assert(offsetof(clap_event_transport_t, song_pos_beats) == 24);
static_assert(offsetof(clap_event_transport_t, song_pos_seconds) == 32);
static_assert(offsetof(clap_event_transport_t, tempo) == 40);
static_assert(offsetof(clap_event_transport_t, tempo_inc) == 48);
static_assert(offsetof(clap_event_transport_t, loop_start_beats) == 56);
static_assert(offsetof(clap_event_transport_t, loop_end_beats) == 64);
static_assert(offsetof(clap_event_transport_t, loop_start_seconds) == 72);
static_assert(offsetof(clap_event_transport_t, loop_end_seconds) == 80);
static_assert(offsetof(clap_event_transport_t, bar_start) == 88);
static_assert(offsetof(clap_event_transport_t, bar_number) == 96);
static_assert(offsetof(clap_event_transport_t, tsig_num) == 100);
static_assert(offsetof(clap_event_transport_t, tsig_denom) == 102);
static_assert(sizeof(clap_event_transport_t) == 104);

static_assert(offsetof(clap_input_events_t, size) == 8);
static_assert(offsetof(clap_input_events_t, get) == 16);
static_assert(sizeof(clap_input_events_t) == 24);
static_assert(offsetof(clap_output_events_t, try_push) == 8);
static_assert(sizeof(clap_output_events_t) == 16);

// Two pointers, then two uint32 at 16 and 20, then the 64-bit mask at 24, 32 bytes with no
// padding.
static_assert(offsetof(clap_audio_buffer_t, data64) == 8);
static_assert(offsetof(clap_audio_buffer_t, channel_count) == 16);
static_assert(offsetof(clap_audio_buffer_t, latency) == 20);
static_assert(offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(sizeof(clap_audio_buffer_t) == 32);

// frames_count at 8 is followed by 4 padding bytes before transport at 16; the two counts share 40
// to 48.
static_assert(offsetof(clap_process_t, frames_count) == 8);
static_assert(offsetof(clap_process_t, transport) == 16);
static_assert(offsetof(clap_process_t, audio_inputs) == 24);
static_assert(offsetof(clap_process_t, audio_outputs) == 32);
static_assert(offsetof(clap_process_t, audio_inputs_count) == 40);
static_assert(offsetof(clap_process_t, audio_outputs_count) == 44);
static_assert(offsetof(clap_process_t, in_events) == 48);
static_assert(offsetof(clap_process_t, out_events) == 56);
static_assert(sizeof(clap_process_t) == 64);

// id and flags share the first 8 bytes; name starts at 16 and module at 16 + 256 = 272, so
// min_value is at 272 + 1024 = 1296 and default_value ends at 1320.
static_assert(offsetof(clap_param_info_t, flags) == 4);
static_assert(offsetof(clap_param_info_t, cookie) == 8);
static_assert(offsetof(clap_param_info_t, name) == 16);
static_assert(offsetof(clap_param_info_t, module) == 272);
static_assert(offsetof(clap_param_info_t, min_value) == 1296);
static_assert(offsetof(clap_param_info_t, max_value) == 1304);
static_assert(offsetof(clap_param_info_t, default_value) == 1312);
static_assert(sizeof(clap_param_info_t) == 1320);

static_assert(offsetof(clap_plugin_params_t, get_info) == 8);
static_assert(offsetof(clap_plugin_params_t, get_value) == 16);
static_assert(offsetof(clap_plugin_params_t, value_to_text) == 24);
static_assert(offsetof(clap_plugin_params_t, text_to_value) == 32);
static_assert(offsetof(clap_plugin_params_t, flush) == 40);
static_assert(sizeof(clap_plugin_params_t) == 48);
static_assert(offsetof(clap_host_params_t, clear) == 8);
static_assert(offsetof(clap_host_params_t, request_flush) == 16);
static_assert(sizeof(clap_host_params_t) == 24);

static_assert(offsetof(clap_istream_t, read) == 8 && sizeof(clap_istream_t) == 16);
static_assert(offsetof(clap_ostream_t, write) == 8 && sizeof(clap_ostream_t) == 16);
static_assert(offsetof(clap_plugin_state_t, load) == 8 && sizeof(clap_plugin_state_t) == 16);

// name fills 4 to 260; after channel_count at 264, 4 padding bytes align port_type to 272, and
// in_place_pair at 280 is followed by 4 more so the size, 288, is a multiple of 8.
static_assert(offsetof(clap_audio_port_info_t, name) == 4);
static_assert(offsetof(clap_audio_port_info_t, flags) == 260);
static_assert(offsetof(clap_audio_port_info_t, channel_count) == 264);
static_assert(offsetof(clap_audio_port_info_t, port_type) == 272);
static_assert(offsetof(clap_audio_port_info_t, in_place_pair) == 280);
static_assert(sizeof(clap_audio_port_info_t) == 288);
static_assert(offsetof(clap_plugin_audio_ports_t, get) == 8 && sizeof(clap_plugin_audio_ports_t) == 16);

// Each holds a single function pointer, 8 bytes.
static_assert(sizeof(clap_plugin_latency_t) == 8);
static_assert(sizeof(clap_host_latency_t) == 8);
static_assert(sizeof(clap_host_log_t) == 8);

// One byte each, as C's bool: the answers of init, activate, get_info ...
static_assert(sizeof(bool) == 1);

}  // namespace zem::clap
