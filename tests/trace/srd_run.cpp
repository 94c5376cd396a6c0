// SPDX-License-Identifier: MIT
// srd_run: a stack of protocol decoders run by libsigrokdecode itself over
// raw logic samples, its output printed in the form sigrok-test's decoder
// tests compare, so that the decoder's tests in that form
// (tests/trace/sigrok-test/) hold it to their expected files:
//   SS-ES DECODER: CLASS: "text" "text"...   an annotation
//   SS-ES DECODER: xx xx...                  a binary output
// (the decoder's id: sigrok-test's files name the instance so, where
// libsigrokdecode 0.5.3 calls the first one "ID-1").
//
//   srd_run RAW UNITSIZE SAMPLERATE OUTPUT DECODER...
// RAW: the samples, UNITSIZE bytes each, as `sigrok-cli -O binary` writes
// them after its "META" lines; OUTPUT: ID,annotation or ID,binary, and
// ,CLASS for one class alone; each DECODER: NAME[,channel:ID=N][,option:KEY=VALUE]...,
// stacked on the one before it (an option of digits alone is an integer,
// as sigrok-test passes them). libsigrokdecode's own complaints go to
// standard error, and any failure ends with status 1.
#include <libsigrokdecode/libsigrokdecode.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct output {
    std::string decoder;
    int type = SRD_OUTPUT_ANN;
    int class_index = -1; // -1: every class
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "srd_run: %s\n", what.c_str());
    std::exit(1);
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The index of class `name` in a decoder's list of classes (annotation or
// binary: NULL-terminated string arrays, the class's id first).
int class_index(GSList *classes, const std::string &name)
{
    int i = 0;
    for (GSList *l = classes; l; l = l->next, ++i)
        if (name == static_cast<char **>(l->data)[0])
            return i;
    return -1;
}

void on_annotation(srd_proto_data *pdata, void *data)
{
    const output &out = *static_cast<output *>(data);
    const auto *ann = static_cast<srd_proto_data_annotation *>(pdata->data);
    if (out.decoder != pdata->pdo->di->decoder->id || (out.class_index >= 0 && ann->ann_class != out.class_index))
        return;
    GSList *classes = pdata->pdo->di->decoder->annotations;
    const auto *names = static_cast<char **>(g_slist_nth_data(classes, static_cast<guint>(ann->ann_class)));
    std::printf("%" PRIu64 "-%" PRIu64 " %s: %s:", pdata->start_sample, pdata->end_sample, out.decoder.c_str(),
                names[0]);
    for (char **text = ann->ann_text; *text; ++text)
        std::printf(" \"%s\"", *text);
    std::printf("\n");
}

void on_binary(srd_proto_data *pdata, void *data)
{
    const output &out = *static_cast<output *>(data);
    const auto *bin = static_cast<srd_proto_data_binary *>(pdata->data);
    if (out.decoder != pdata->pdo->di->decoder->id || (out.class_index >= 0 && bin->bin_class != out.class_index))
        return;
    std::printf("%" PRIu64 "-%" PRIu64 " %s:", pdata->start_sample, pdata->end_sample, out.decoder.c_str());
    for (uint64_t i = 0; i < bin->size; ++i)
        std::printf(" %.2x", bin->data[i]);
    std::printf("\n");
}

GVariant *option_value(const std::string &value)
{
    bool digits = !value.empty();
    for (char c : value)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return digits ? g_variant_new_int64(std::strtoll(value.c_str(), nullptr, 10)) : g_variant_new_string(value.c_str());
}

// Instantiates the decoders, each stacked on the one before.
void stack(srd_session *session, char **decoders, int count)
{
    srd_decoder_inst *below = nullptr;
    for (int i = 0; i < count; ++i) {
        const std::vector<std::string> parts = split(decoders[i], ',');
        const std::string &name = parts[0];
        if (srd_decoder_load(name.c_str()) != SRD_OK)
            fail("cannot load decoder " + name);
        GHashTable *options =
            g_hash_table_new_full(g_str_hash, g_str_equal, g_free, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        GHashTable *channels =
            g_hash_table_new_full(g_str_hash, g_str_equal, g_free, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        for (size_t k = 1; k < parts.size(); ++k) {
            const size_t colon = parts[k].find(':'), equals = parts[k].find('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                fail("not KIND:KEY=VALUE: " + parts[k]);
            const std::string kind = parts[k].substr(0, colon), key = parts[k].substr(colon + 1, equals - colon - 1);
            const std::string value = parts[k].substr(equals + 1);
            if (kind == "channel")
                g_hash_table_insert(channels, g_strdup(key.c_str()),
                                    g_variant_ref_sink(g_variant_new_int32(std::atoi(value.c_str()))));
            else if (kind == "option")
                g_hash_table_insert(options, g_strdup(key.c_str()), g_variant_ref_sink(option_value(value)));
            else
                fail("neither channel nor option: " + parts[k]);
        }
        srd_decoder_inst *di = srd_inst_new(session, name.c_str(), options);
        g_hash_table_destroy(options);
        if (!di)
            fail("cannot make an instance of " + name);
        if (g_hash_table_size(channels) && srd_inst_channel_set_all(di, channels) != SRD_OK)
            fail("cannot set the channels of " + name);
        g_hash_table_destroy(channels);
        if (below && srd_inst_stack(session, below, di) != SRD_OK)
            fail("cannot stack " + name);
        below = di;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: srd_run RAW UNITSIZE SAMPLERATE OUTPUT DECODER...\n");
        return 2;
    }
    const uint64_t unitsize = std::strtoull(argv[2], nullptr, 10);
    const uint64_t samplerate = std::strtoull(argv[3], nullptr, 10);
    FILE *raw = std::fopen(argv[1], "rb");
    if (!raw || unitsize == 0 || samplerate == 0)
        fail(std::string("cannot read ") + argv[1]);

    srd_session *session = nullptr;
    if (srd_init(nullptr) != SRD_OK || srd_session_new(&session) != SRD_OK)
        fail("cannot start libsigrokdecode");
    stack(session, argv + 5, argc - 5);

    const std::vector<std::string> wanted = split(argv[4], ',');
    output out;
    out.decoder = wanted[0];
    if (wanted.size() < 2 || (wanted[1] != "annotation" && wanted[1] != "binary"))
        fail(std::string("not ID,annotation or ID,binary: ") + argv[4]);
    out.type = wanted[1] == "annotation" ? SRD_OUTPUT_ANN : SRD_OUTPUT_BINARY;
    if (wanted.size() > 2) {
        const srd_decoder *decoder = srd_decoder_get_by_id(out.decoder.c_str());
        if (!decoder)
            fail("no decoder " + out.decoder + " in the stack");
        out.class_index = class_index(out.type == SRD_OUTPUT_ANN ? decoder->annotations : decoder->binary, wanted[2]);
        if (out.class_index < 0)
            fail("no class " + wanted[2]);
    }
    srd_pd_output_callback_add(session, out.type, out.type == SRD_OUTPUT_ANN ? on_annotation : on_binary, &out);
    if (srd_session_metadata_set(session, SRD_CONF_SAMPLERATE, g_variant_new_uint64(samplerate)) != SRD_OK ||
        srd_session_start(session) != SRD_OK)
        fail("cannot start the session");

    // sigrok-cli's binary output starts with a text line for each of the
    // capture's settings: "META samplerate: 1000000".
    for (;;) {
        const long at = std::ftell(raw);
        char word[5];
        if (std::fread(word, 1, sizeof word, raw) != sizeof word || std::memcmp(word, "META ", sizeof word) != 0) {
            std::fseek(raw, at, SEEK_SET);
            break;
        }
        for (int c; (c = std::fgetc(raw)) != EOF && c != '\n';) {
        }
    }
    std::vector<uint8_t> chunk(unitsize * (1 << 20));
    uint64_t sample = 0;
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), raw)) > 0;) {
        const uint64_t samples = n / unitsize;
        if (srd_session_send(session, sample, sample + samples, chunk.data(), samples * unitsize, unitsize) != SRD_OK)
            fail("the decoders failed");
        sample += samples;
    }
    std::fclose(raw);
    srd_session_destroy(session);
    srd_exit();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
