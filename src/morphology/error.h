#pragma once
// The error of every operation of the morphology and analysis libraries.
#include <expected>
#include <string>

namespace selvane::morphology {

enum class ErrorKind { Io, Parse, Structure, Validation };

struct MorphologyError {
  ErrorKind kind;
  // For Io: the operating-system text ("<message> (os error N)") or the reading layer's own message.
  std::string message;

  static MorphologyError io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static MorphologyError parse(std::string m) { return {ErrorKind::Parse, std::move(m)}; }
  static MorphologyError structure(std::string m) { return {ErrorKind::Structure, std::move(m)}; }
  static MorphologyError validation(std::string m) { return {ErrorKind::Validation, std::move(m)}; }

  // "I/O error: {}", "Parse error: {}", "Structure error: {}" or "Validation error: {}".
  std::string display() const;
};

template <typename T>
using Result = std::expected<T, MorphologyError>;

}  // namespace selvane::morphology
