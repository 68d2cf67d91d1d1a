#pragma once

// The forms of the SHA-256 compression behind sha256Update and sha256Final, for the
// tests and benchmarks that run each form explicitly. Everything else uses
// disc/sha256.h, whose operations run the form chosen once, at the first call, from
// what the processor reports (or the one GRAVIK_SHA256_FORM or useForm names).

#include "disc/sha256.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gravik::sha256_internal {

enum class Form {
    Portable, // plain C++, any processor
    Ssse3,    // the message schedule in 128-bit SSSE3 registers, one block at a time
    Avx2,     // the message schedule in 256-bit AVX2 registers, two blocks at a time (with BMI1 and BMI2)
    ShaNi,    // the x86 SHA extensions (with SSSE3 and SSE4.1)
};

// Every form, in the order the tests and benchmarks list them.
inline constexpr std::array<Form, 4> ALL_FORMS = {Form::Portable, Form::Ssse3, Form::Avx2, Form::ShaNi};

// Compresses `blockCount` consecutive 64-byte blocks into the state.
using CompressFunction = void (*)(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                  std::uint64_t blockCount);

alignas(64) inline constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void compressPortable(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount);
// Each only to be called where formSupported holds for its form.
void compressSsse3(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount);
void compressAvx2(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount);
void compressShaNi(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::uint64_t blockCount);

// What the processor reports (false on other processors), in the files of the forms.
bool processorHasSsse3();
bool processorHasAvx2();
bool processorHasShaNi();

// Whether this build and this processor can run the form; the portable one always can.
bool formSupported(Form form);
// The form the public operations use: the fastest this processor can run (the SHA
// extensions, then AVX2, then SSSE3, then the portable form), unless the environment
// variable GRAVIK_SHA256_FORM names another one it can run (any other value is
// ignored), or useForm named another since.
Form selectedForm();
// Makes the public operations use `form` from now on, for benchmarks and tests that
// time or check a whole operation with each form. False, with nothing changed, where
// the processor cannot run it. Every form leaves the same state behind, so it may be
// called while another thread is in the middle of a message.
[[nodiscard]] bool useForm(Form form);
// "portable", "SSSE3", "AVX2" or "SHA-NI".
const char* formName(Form form);
// useForm with the form whose name, in any case, is `name` ("sha-ni" and "shani" alike),
// for the benchmark programs' --form option.
[[nodiscard]] bool useFormNamed(std::string_view name, std::string& error);
CompressFunction compressFunction(Form form);

// sha256Update and sha256Final with the given form (sha256Init is the same for every form).
void sha256Update(Form form, Sha256Context& context, const void* data, std::uint64_t count);
Sha256Digest sha256Final(Form form, Sha256Context& context);

} // namespace gravik::sha256_internal
