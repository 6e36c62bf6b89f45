// The user driver file: a small text file that names a driver and lists the
// modes it offers. It is data only: read, checked and never executed.
//
//   # a comment, from '#' to the line's end; blank lines are ignored too
//   driver NAME
//   mode NUMBER WIDTH HEIGHT      # one line per mode
//
// Lines end in LF or CR LF.
//
// NAME is the driver's name as registered; NUMBER is 0..255, each listed
// once; WIDTH and HEIGHT are 1..4096. Fields are separated by blanks.
#ifndef CBGEN_PLATFORM_DRIVER_FILE_H_
#define CBGEN_PLATFORM_DRIVER_FILE_H_

#include <string>
#include <string_view>
#include <vector>

struct DriverMode {
  int number;
  int width;
  int height;
};

struct DriverFile {
  std::string name;
  std::vector<DriverMode> modes;
};

// Parses the text of a driver file. Returns false (and leaves *out in an
// unspecified state) when a line is not of the form above, the driver line
// is missing or repeated, a number is out of range or a mode is repeated.
bool ParseDriverFile(std::string_view text, DriverFile* out);

// The mode `number` of `file`, or null when it is not listed.
const DriverMode* FindDriverMode(const DriverFile& file, int number);

enum class DriverFileRead {
  kOk,
  kMissing,  // the file cannot be opened
  kInvalid,  // it cannot be read, is longer than 4096 bytes, does not parse,
             // names another driver, or gives a mode its driver fixes
             // (SVGA256's mode 2 is 640 x 480) another size
};

// Reads and checks the driver file at `path` for the driver `name`.
DriverFileRead ReadDriverFile(const std::string& path, const std::string& name, DriverFile* file);

#endif  // CBGEN_PLATFORM_DRIVER_FILE_H_
