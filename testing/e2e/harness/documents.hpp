#pragma once
// Small documents of the kinds a preview shows, made in memory for the tests.
#include <string>

namespace kwd_e2e {

// A one-page PDF document (300 x 200 points) with the line "Hello preview".
std::string pdf_document();

// A PCM WAV file of `ms` milliseconds of silence (8 kHz, 16-bit, mono).
std::string wav_silence(int ms);

}  // namespace kwd_e2e
