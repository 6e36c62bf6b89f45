// libFuzzer harness for the strict codebook reader: any bytes either give
// neurons whose count matches the file's size, or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codebook/codebook_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<Neuron> W;
  const Status s = ParseCodebook({data, size}, &W);
  if (s.ok() && (W.empty() || size != 2 + 20 * W.size())) std::abort();
  if (!s.ok() && (s.message().empty() || s.code() != StatusCode::kDamaged)) std::abort();
  return 0;
}
