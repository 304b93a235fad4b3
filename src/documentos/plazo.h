// The time budget of one extraction. A file a few kilobytes long can be built to keep a reader busy for minutes, so
// every reader's loop asks `comprobar_plazo()` and the front of reading turns a spent budget into the owner's
// message instead of holding the indexer. The budget is the calling thread's processor time, so that a busy machine
// does not fail a file that would read in time on an idle one; a thread without a budget never runs out.
#pragma once

#include <chrono>
#include <optional>

namespace extraccion {

// The processor time one document may take to be read, OCR apart.
inline constexpr std::chrono::seconds PLAZO{30};

// Thrown by `comprobar_plazo` and caught only by the front of reading: it never leaves this module.
struct PlazoVencido {};

// Gives this thread `plazo` more of its processor time for the object's life; the previous budget comes back
// afterwards.
class ConPlazo {
 public:
  explicit ConPlazo(std::chrono::nanoseconds plazo);
  ~ConPlazo();
  ConPlazo(const ConPlazo&) = delete;
  ConPlazo& operator=(const ConPlazo&) = delete;

 private:
  std::optional<std::chrono::nanoseconds> anterior_;
};

// Throws PlazoVencido once this thread has spent its budget. Cheap enough for inner loops: the clock is read on the
// first call and then once every 1,024 calls.
void comprobar_plazo();

}  // namespace extraccion
