// Whole cbgen runs, headless, as a process (start-up, dialogue, decode,
// paint, grey, training, codebook write, exit), against the plain scalar
// trainer alone on the same screen (the reference trainer built
// -O2 -march=native). The counter x_reference is that trainer's time over
// the whole run's, both measured in this process run.
//
//   Run/logo     ImageMagick's logo: at 640 x 480, R0 0.03
//   Run/plasma   plasma:fractal (seed 1) at 640 x 480, R0 0.02
//   Run/scaled   logo: at 1000 x 600 (the scaled layout), R0 0.1
// alfa 0.05 throughout. The pictures are made with ImageMagick at start-up.
//
// Floor/<case> runs, interleaved with whole cbgen runs, the floor of a
// run: one process (floor_probe) that decodes the GIF row by row with
// giflib, without painting, and writes a codebook of the run's size the
// safe way. The counter x_floor_run is the whole run's median time over
// the floor's, both measured in this benchmark.
//
// Phases/<case> times the same run's stages one by one in this process
// (medians, milliseconds): start-up and exit (cbgen run without a picture,
// which ends at its first check), decode alone (giflib reading the rows and
// nothing else: the floor of the paint stage), paint (decode, paint and
// grey, as cbgen does them), training, and the codebook write. The counter
// x_floor is the plain trainer's time over start-up, decode and write: the
// largest ratio a whole run could reach with a trainer taking no time. The
// time shown is a whole run's, as in Run/; the growth cases (below) are
// Phases/ alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cbgen/screen_marks.h"
#include "codebook/codebook_file.h"
#include "codebook/kohonen.h"
#include "gif_rows.h"
#include "picture/gif_file.h"
#include "platform/graphics.h"
#include "screen/paint.h"
#include "support/mode2_screen.h"

TrainingResult TrainKohonenReferenceNative(const PixelView& view, ScreenRect rect, std::uint8_t dim,
                                           float R0, float alfa, TrainingObserver* observer);

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  std::string name;
  std::string make;  // writes p.gif in the folder
  std::string R0;
  bool reference = true;  // whether to time the plain trainer too
};

const Case kCases[] = {
    {"logo", "convert logo: p.gif", "0.03"},
    {"plasma", "convert -seed 1 -size 640x480 plasma:fractal p.gif", "0.02"},
    {"scaled", "convert logo: -resize 1000x600! p.gif", "0.1"},
};

// How the cost grows: with the neurons (plasma, R0 from 5 down to 0.02) and
// with the picture (logo: from 640 x 480 up to 6400 x 4800, scaled to the
// screen, or interlaced and cut to it), in Phases/ alone, without the
// plain trainer (which would take minutes on the largest).
std::vector<Case> GrowthCases() {
  std::vector<Case> cases;
  for (const char* R0 : {"5", "1", "0.5", "0.2", "0.1", "0.05", "0.02"}) {
    cases.push_back({std::string("neurons/R0=") + R0,
                     "convert -seed 1 -size 640x480 plasma:fractal p.gif", R0, false});
  }
  for (const char* size : {"640x480", "1280x960", "3200x2400", "6400x4800"}) {
    for (const char* layout : {"scaled", "interlaced"}) {
      const std::string interlace = std::string(layout) == "interlaced" ? " -interlace GIF" : "";
      cases.push_back({std::string("size/") + size + "/" + layout,
                       std::string("convert logo: -resize ") + size + "!" + interlace + " p.gif",
                       "0.1", false});
    }
  }
  return cases;
}

// A folder with the case's picture and the driver file; "" on failure.
std::string Prepare(const Case& c) {
  char dir[] = "/tmp/cbgen-run-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string cmd = std::string("cd ") + dir +
                          " && cp '" CBGEN_BINARY_DIR "/SVGA256.DRV' . && " + c.make +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? dir : "";
}

// One whole run of cbgen in `dir`, answers from a pipe; seconds.
double RunOnce(const std::string& dir, const Case& c) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(CBGEN_BINARY_DIR "/cbgen", "cbgen", "p.gif", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  const std::string answers = std::string("0.05\n") + c.R0 + "\n";
  [[maybe_unused]] ssize_t n = write(in[1], answers.data(), answers.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The plain trainer alone on the screen cbgen paints for the picture; the
// median of five passes, in seconds.
double ReferenceSeconds(const std::string& dir, const Case& c) {
  if (!StartMode2Screen(CBGEN_BINARY_DIR)) return -1;
  Painting p;
  if (!PaintGifFile(dir + "/p.gif", &p).ok()) return -1;
  const PixelView view = GraphPixelView();
  const std::vector<std::uint8_t> screen(view.pixels, view.pixels + 640 * 480);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    std::memcpy(GraphFramebuffer(), screen.data(), screen.size());
    const auto start = Clock::now();
    ScreenMarks marks;
    benchmark::DoNotOptimize(TrainKohonenReferenceNative(GraphPixelView(), p.rect, 4,
                                                         std::strtof(c.R0.c_str(), nullptr), 0.05f,
                                                         &marks)
                                 .W.data());
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  closegraph();
  std::sort(times.begin(), times.end());
  return times[2];
}

// A file's size in bytes; 0 when it cannot be read.
std::size_t ReadSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// cbgen without its argument: loading, start-up and exit; seconds.
double StartupSeconds() {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(CBGEN_BINARY_DIR "/cbgen", "cbgen", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(start);
}

// giflib alone: the first image's rows read and dropped; seconds.
double DecodeSeconds(const std::string& path) {
  const auto start = Clock::now();
  if (!DecodeAndDropRows(path.c_str())) return -1;
  return Seconds(start);
}

void Phases(benchmark::State& state, const Case& c) {
  const std::string dir = Prepare(c);
  if (dir.empty()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  const double reference = c.reference ? ReferenceSeconds(dir, c) : -1;
  std::vector<double> startup, decode, paint, train, write;
  std::size_t neurons = 0;
  for (auto _ : state) {
    const double whole = RunOnce(dir, c);
    if (whole < 0) {
      state.SkipWithError("cbgen failed");
      break;
    }
    startup.push_back(StartupSeconds());
    decode.push_back(DecodeSeconds(dir + "/p.gif"));
    if (!StartMode2Screen(CBGEN_BINARY_DIR)) {
      state.SkipWithError("no screen");
      break;
    }
    auto t = Clock::now();
    Painting p;
    if (!PaintGifFile(dir + "/p.gif", &p).ok()) {
      state.SkipWithError("cannot paint the picture");
      break;
    }
    paint.push_back(Seconds(t));
    t = Clock::now();
    ScreenMarks marks;
    const TrainingResult r =
        TrainKohonen(GraphPixelView(), p.rect, std::strtof(c.R0.c_str(), nullptr), 0.05f, &marks);
    train.push_back(Seconds(t));
    neurons = r.W.size();
    t = Clock::now();
    const bool written = WriteCodebook(dir + "/teste.cod", r.W).ok();
    write.push_back(Seconds(t));
    closegraph();
    if (!written) {
      state.SkipWithError("teste.cod could not be written");
      break;
    }
    state.SetIterationTime(whole);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  if (train.empty()) return;
  const double floor = Median(startup) + Median(decode) + Median(write);
  state.counters["startup_ms"] = Median(startup) * 1e3;
  state.counters["decode_ms"] = Median(decode) * 1e3;
  state.counters["paint_ms"] = Median(paint) * 1e3;
  state.counters["train_ms"] = Median(train) * 1e3;
  state.counters["write_ms"] = Median(write) * 1e3;
  state.counters["neurons"] = static_cast<double>(neurons);
  if (c.reference) {
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["x_floor"] = reference / floor;
  }
}

// The floor process on the case's picture with n neurons; seconds.
double FloorOnce(const std::string& dir, std::size_t n) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string neurons = std::to_string(n), out = dir + "/floor.cod";
    execl(CBGEN_BINARY_DIR "/floor_probe", "floor_probe", (dir + "/p.gif").c_str(), neurons.c_str(),
          out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void Floor(benchmark::State& state, const Case& c) {
  const std::string dir = Prepare(c);
  if (dir.empty()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  // The run's codebook size, from a first run.
  if (RunOnce(dir, c) < 0) {
    state.SkipWithError("cbgen failed");
    return;
  }
  const std::size_t n = (ReadSize(dir + "/teste.cod") - 2) / 20;
  std::vector<double> floors, runs;
  for (auto _ : state) {
    const double f = FloorOnce(dir, n), r = RunOnce(dir, c);
    if (f < 0 || r < 0) {
      state.SkipWithError("the floor or cbgen failed");
      break;
    }
    floors.push_back(f);
    runs.push_back(r);
    state.SetIterationTime(f);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  if (floors.empty()) return;
  state.counters["run_ms"] = Median(runs) * 1e3;
  state.counters["neurons"] = static_cast<double>(n);
  state.counters["x_floor_run"] = Median(runs) / Median(floors);
}

void WholeRun(benchmark::State& state, const Case& c) {
  const std::string dir = Prepare(c);
  if (dir.empty()) {
    state.SkipWithError("ImageMagick could not make the picture");
    return;
  }
  const double reference = ReferenceSeconds(dir, c);
  std::vector<double> runs;
  for (auto _ : state) {
    const double s = RunOnce(dir, c);
    if (s < 0) {
      state.SkipWithError("cbgen failed");
      break;
    }
    runs.push_back(s);
    state.SetIterationTime(s);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end());
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["x_reference"] = reference / runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(("Run/" + c.name).c_str(), WholeRun, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(("Floor/" + c.name).c_str(), Floor, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  std::vector<Case> phase_cases(std::begin(kCases), std::end(kCases));
  for (const Case& c : GrowthCases()) phase_cases.push_back(c);
  for (const Case& c : phase_cases) {
    benchmark::RegisterBenchmark(("Phases/" + c.name).c_str(), Phases, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
