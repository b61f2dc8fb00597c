// Streams for the decoder's tests, made at test time with the SDK's encoder,
// and a reference decode through the SDK's own one-call entry.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "LzmaDec.h"
#include "LzmaEnc.h"

namespace lzma_support {

using Bytes = std::vector<std::uint8_t>;

struct Properties {
    unsigned lc = 1, lp = 2, pb = 2;
};

inline void* heap_alloc(void*, size_t bytes) { return std::malloc(bytes); }
inline void heap_free(void*, void* address) { std::free(address); }
inline ISzAlloc heap = {heap_alloc, heap_free};

// Kernel-like sample: a mix of runs, text with repeats (near and far) and noise.
inline Bytes sample_data(std::size_t size, std::uint32_t seed = 1) {
    static const char* const words[] = {"mips ",       "kernel ", "loader ", "cache ", "line ",
                                        "0x80060000 ", "\n",      "decode ", "range ", "coder "};
    Bytes data;
    std::uint32_t x = seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    while (data.size() < size) {
        const std::uint32_t r = next() >> 24;
        if (r < 150) {
            for (const char* w = words[(next() >> 20) % 10]; *w != '\0'; ++w)
                data.push_back(std::uint8_t(*w));
        } else if (r < 200) {
            data.push_back(std::uint8_t(next() >> 24));
        } else if (r < 230 && data.size() > 9000) {
            // a copy from far back, beyond a small dictionary
            const std::size_t from = data.size() - 5000 - (next() >> 20) % 4000;
            for (int i = 0; i < 40; ++i) data.push_back(data[from + i]);
        } else {
            data.insert(data.end(), (next() >> 28) + 2, std::uint8_t(r));
        }
    }
    data.resize(size);
    return data;
}

// The range-coded data (no header) of raw, as the SDK's encoder writes it.
inline Bytes encode(const Bytes& raw, Properties props = {}, bool end_marker = false,
                    std::uint32_t dictionary = 1u << 20) {
    CLzmaEncProps p;
    LzmaEncProps_Init(&p);
    p.level = 5;
    p.dictSize = dictionary;
    p.lc = int(props.lc);
    p.lp = int(props.lp);
    p.pb = int(props.pb);
    p.numThreads = 1;
    p.writeEndMark = end_marker ? 1 : 0;
    Bytes out(raw.size() + raw.size() / 2 + 1024);
    SizeT out_len = out.size();
    Byte header[LZMA_PROPS_SIZE];
    SizeT header_len = sizeof header;
    if (LzmaEncode(out.data(), &out_len, raw.data(), raw.size(), &p, header, &header_len, p.writeEndMark,
                   nullptr, &heap, &heap) != SZ_OK)
        throw std::runtime_error("encoder failed");
    out.resize(out_len);
    return out;
}

// The SDK's own one-call decode, with the header's dictionary size as given.
inline SRes sdk_decode(const Bytes& data, Properties props, std::uint32_t dictionary, std::size_t size) {
    const Byte header[LZMA_PROPS_SIZE] = {Byte((props.pb * 5 + props.lp) * 9 + props.lc), Byte(dictionary),
                                          Byte(dictionary >> 8), Byte(dictionary >> 16),
                                          Byte(dictionary >> 24)};
    Bytes out(size);
    SizeT out_len = size, in_len = data.size();
    ELzmaStatus status;
    return LzmaDecode(out.data(), &out_len, data.data(), &in_len, header, LZMA_PROPS_SIZE, LZMA_FINISH_ANY,
                      &status, &heap);
}

}  // namespace lzma_support
