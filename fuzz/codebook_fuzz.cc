// libFuzzer harness for the strict codebook reader: any bytes either give
// neurons whose count matches the file's size, or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codebook/codebook_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<Neuron> W;
  std::string error;
  const bool ok = ParseCodebook({data, size}, &W, &error);
  if (ok && (W.empty() || size != 2 + 20 * W.size())) std::abort();
  if (!ok && error.empty()) std::abort();
  return 0;
}
