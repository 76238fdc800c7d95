// How a decoder's failure reaches the program's entry.
//
// A decoder that meets a fatal error throws DecodeError holding the exact text the user must
// see; the driver prints it as it stands and ends the run with status 1. When the failure is
// one that the driver reports as well (an input that cannot be opened, in some formats),
// `cannot_decode` asks it to add its own "Cannot decode file %s." line after the message.
#pragma once

#include <string>
#include <utility>

struct DecodeError {
  std::string message;
  bool cannot_decode = false;

  explicit DecodeError(std::string text, bool then_cannot_decode = false)
      : message(std::move(text)), cannot_decode(then_cannot_decode) {}
};
