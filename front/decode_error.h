// How a decoder's failure reaches its caller.
//
// Inside a decoder a fatal error throws DecodeError holding the exact text the user must see.
// A file entry lets it travel to the driver, which prints it as it stands and ends the run with
// status 1. When the failure is one that the driver reports as well (an input that cannot be
// opened, in some formats), `cannot_decode` asks it to add its own "Cannot decode file %s."
// line after the message.
//
// A memory entry catches it and gives a DecodeResult instead: no exception leaves a memory
// entry. A message without a path is one of the decoder's fixed texts, kept in `text` as well,
// so that a caller can tell the failures apart by the text's address.
#pragma once

#include <new>
#include <string>
#include <utility>

struct DecodeError {
  std::string message;
  bool cannot_decode = false;
  const char* text = nullptr;  // the fixed text `message` was made from, if any

  explicit DecodeError(std::string full_message, bool then_cannot_decode = false)
      : message(std::move(full_message)), cannot_decode(then_cannot_decode) {}
  explicit DecodeError(const char* fixed_text, bool then_cannot_decode = false)
      : message(fixed_text), cannot_decode(then_cannot_decode), text(fixed_text) {}
};

// The outcome of a memory entry. All clear: the picture was decoded.
struct DecodeResult {
  const char* message = nullptr;  // the decoder's fixed text, or null
  bool cannot_decode = false;     // a failure the driver reports as "Cannot decode file"
  bool out_of_memory = false;     // the working state could not be had

  bool ok() const { return message == nullptr && !cannot_decode && !out_of_memory; }
};

// Runs one decoding step and turns its failure into a DecodeResult.
template <class Step>
DecodeResult decode_catching(Step&& step) noexcept {
  try {
    step();
    return {};
  } catch (const DecodeError& error) {
    return {error.text, error.cannot_decode || error.text == nullptr, false};
  } catch (const std::bad_alloc&) {
    return {nullptr, false, true};
  } catch (...) {
    return {nullptr, true, false};
  }
}
