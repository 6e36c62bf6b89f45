// import cbgen: the trainer, the codebook file and the measures on numpy
// arrays, a thin layer over the libraries cbtool is built from. Every
// function works with the GIL released; bad input raises ValueError (a
// shape, a dtype, a level past 63, an index past N) or OSError (a file),
// with the reasons cbtool gives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codebook/codebook_file.h"
#include "codebook/codebook_reader.h"
#include "codebook/normalize.h"
#include "codebook/trainer.h"
#include "codec/coded_figures.h"
#include "codec/index_stream.h"
#include "codec/rate_distortion.h"
#include "metrics/bd_rate.h"
#include "metrics/ssim.h"
#include "picture/grey_picture.h"
#include "picture/picture_set.h"
#include "platform/answer_number.h"
#include "platform/error.h"
#include "study/kmeans.h"
#include "study/refine.h"
#include "study/train.h"
#include "vq/band_encoder.h"
#include "vq/vq.h"

namespace py = pybind11;

namespace {

// The training's table filled up.
class TableFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void BadValue(const std::string& why) { throw py::value_error(why); }

// A C-contiguous copy-free view of `a` as T, after its dtype is checked.
template <typename T>
py::array_t<T, py::array::c_style> Typed(const py::array& a, const char* what, const char* dtype) {
  if (!a.dtype().is(py::dtype::of<T>())) {
    BadValue(std::string(what) + " must be of dtype " + dtype + ", not " +
             std::string(py::str(a.dtype())));
  }
  return py::array_t<T, py::array::c_style>::ensure(a);
}

std::vector<Neuron> NeuronsOf(const py::array& W) {
  const auto w = Typed<float>(W, "W", "float32");
  if (w.ndim() != 2 || w.shape(1) != 5) BadValue("W must have the shape (N, 5)");
  if (w.shape(0) < 1 || w.shape(0) > 65535) BadValue("W must hold 1 to 65535 neurons");
  std::vector<Neuron> neurons(static_cast<std::size_t>(w.shape(0)));
  const float* p = w.data();
  for (std::size_t k = 0; k < neurons.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) neurons[k][j] = p[5 * k + j];
  }
  return neurons;
}

py::array_t<float> ArrayOf(const std::vector<Neuron>& W) {
  py::array_t<float> out({static_cast<py::ssize_t>(W.size()), py::ssize_t{5}});
  float* p = out.mutable_data();
  for (std::size_t k = 0; k < W.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) p[5 * k + j] = W[k][j];
  }
  return out;
}

// A picture of levels 0..63 from an (H, W) uint8 array; its 8-bit grey is
// the levels as the window shows them (a file's would be its own).
GreyPicture PictureOf(const py::array& levels, bool grey8) {
  const auto a = Typed<std::uint8_t>(levels, "levels", "uint8");
  if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1)
    BadValue("levels must have the shape (H, W), neither 0");
  GreyPicture p;
  p.height = static_cast<int>(a.shape(0));
  p.width = static_cast<int>(a.shape(1));
  p.level.assign(a.data(), a.data() + a.size());
  for (std::uint8_t v : p.level) {
    if (v > 63) BadValue("levels must lie in 0..63, not " + std::to_string(v));
  }
  if (grey8) {
    p.grey8.resize(p.level.size());
    for (std::size_t i = 0; i < p.level.size(); ++i) p.grey8[i] = DacTo8Bit(p.level[i]);
  }
  return p;
}

GreyPicture ReadFile(const std::string& path, bool grey8) {
  GreyPicture p;
  std::string error;
  if (!ReadPicture(path, &p, &error, {kDefaultMaxPixels, grey8})) throw Error{path, error};
  return p;
}

// A picture given as a path or as an array of levels.
GreyPicture PictureFrom(const py::handle& item, bool grey8) {
  if (py::isinstance<py::str>(item)) return ReadFile(item.cast<std::string>(), grey8);
  if (py::isinstance<py::array>(item))
    return PictureOf(py::reinterpret_borrow<py::array>(item), grey8);
  BadValue("a picture is a path or an (H, W) uint8 array of levels");
}

std::vector<GreyPicture> PicturesFrom(const py::handle& pictures, bool grey8) {
  std::vector<GreyPicture> out;
  if (py::isinstance<py::str>(pictures) || py::isinstance<py::array>(pictures)) {
    out.push_back(PictureFrom(pictures, grey8));
  } else {
    for (const py::handle item : py::iter(pictures)) out.push_back(PictureFrom(item, grey8));
  }
  if (out.empty()) BadValue("the set holds no picture");
  return out;
}

// The rows of blocks of pictures held whole, picture by picture.
std::vector<BlockRow> RowsOf(const std::vector<GreyPicture>& pictures) {
  std::vector<BlockRow> rows;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    std::vector<BlockRow> more = BlockRowsOf(pictures[i], static_cast<int>(i));
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  return rows;
}

// alfa or R0 read as cbgen reads an answer: a str as typed, a number by
// its shortest decimal text (repr), so that 0.05 is the float "0.05" gives.
float Parameter(const py::object& value, const char* name, float high) {
  const std::string text = py::isinstance<py::str>(value)
                               ? value.cast<std::string>()
                               : py::repr(py::float_(value)).cast<std::string>();
  std::string why;
  const std::optional<float> v = ParameterInRange(text, high, &why);
  if (!v) BadValue(std::string(name) + ": " + why);
  return *v;
}

py::object Figure(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }

// Each function of the module, bound with its checks and its help.

void BindErrors(py::module_& m) {
  py::register_exception<TableFull>(m, "TableFull", PyExc_RuntimeError);
  // (pybind11 takes a translator of this signature only.)
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {  // a file could not be read or written
      PyErr_SetString(PyExc_OSError, (e.what + ": " + e.why).c_str());
    }
  });
}

void BindReadCodebook(py::module_& m) {
  m.def(
      "read_codebook",
      [](const std::string& path) {
        std::vector<Neuron> W;
        std::string error;
        {
          py::gil_scoped_release release;
          if (!ReadCodebook(path, &W, &error)) throw Error{path, error};
        }
        return ArrayOf(W);
      },
      py::arg("path"),
      "The codebook file at path (teste.cod's layout) as an (N, 5) float32 array.");
}

void BindWriteCodebook(py::module_& m) {
  m.def(
      "write_codebook",
      [](const std::string& path, const py::array& W) {
        const std::vector<Neuron> neurons = NeuronsOf(W);
        py::gil_scoped_release release;
        std::string error;
        if (!WriteCodebook(path, neurons, &error)) throw Error{path, error};
      },
      py::arg("path"), py::arg("W"), "Writes W as teste.cod is written: whole or not at all.");
}

void BindGreyLevels(py::module_& m) {
  m.def(
      "grey_levels",
      [](const std::string& path) {
        GreyPicture p;
        {
          py::gil_scoped_release release;
          p = ReadFile(path, false);
        }
        // The levels handed over without a copy: the array owns them.
        auto* levels = new std::vector<std::uint8_t>(std::move(p.level));
        py::capsule owner(levels,
                          [](void* v) { delete static_cast<std::vector<std::uint8_t>*>(v); });
        return py::array_t<std::uint8_t>({p.height, p.width}, levels->data(), owner);
      },
      py::arg("path"), "A GIF, PNG or JPEG picture as an (H, W) uint8 array of levels 0..63.");
}

void BindBlocks(py::module_& m) {
  m.def(
      "blocks",
      [](const py::array& levels) {
        const GreyPicture p = PictureOf(levels, false);
        const int across = BlocksAcross(p.width), down = BlocksAcross(p.height);
        py::array_t<std::uint8_t> out({py::ssize_t{across} * down, py::ssize_t{4}});
        std::uint8_t* o = out.mutable_data();
        py::gil_scoped_release release;
        for (int by = 0; by < down; ++by) {
          for (int bx = 0; bx < across; ++bx) {
            const auto v = BlockLevels(p, bx, by);
            for (std::size_t i = 0; i < 4; ++i) *o++ = static_cast<std::uint8_t>(v[i]);
          }
        }
        return out;
      },
      py::arg("levels"), "The 2 x 2 blocks of a picture of levels, row by row, as (M, 4) uint8.");
}

void BindNormalize(py::module_& m) {
  m.def(
      "normalize",
      [](const py::array& blocks) {
        const auto b = Typed<std::uint8_t>(blocks, "blocks", "uint8");
        if (b.ndim() != 2 || b.shape(1) != 4) BadValue("blocks must have the shape (M, 4)");
        const auto n = static_cast<std::size_t>(b.shape(0));
        std::vector<std::uint16_t> raw(4 * n);
        for (std::size_t i = 0; i < 4 * n; ++i) {
          if (b.data()[i] > 63)
            BadValue("levels must lie in 0..63, not " + std::to_string(b.data()[i]));
          raw[i] = static_cast<std::uint16_t>(4 * b.data()[i]);
        }
        py::array_t<float> out({static_cast<py::ssize_t>(n), py::ssize_t{5}});
        float* o = out.mutable_data();
        py::gil_scoped_release release;
        NormalizeWindows(raw.data(), static_cast<int>(n), o);
        return out;
      },
      py::arg("blocks"), "Normaliza_X of 4 x level for each block, as (M, 5) float32.");
}

void BindTrain(py::module_& m) {
  m.def(
      "train",
      [](const py::object& pictures, const py::object& alfa, const py::object& r0, int table,
         const py::object& neurons_wanted) {
        const float a = Parameter(alfa, "alfa", kMaxAlfa);
        if (r0.is_none() == neurons_wanted.is_none()) BadValue("give either r0 or neurons");
        const float R0 = r0.is_none() ? 0.0f : Parameter(r0, "r0", kMaxR0);
        if (table < kMinTable || table > kMaxTable) {
          BadValue("table must be from " + std::to_string(kMinTable) + " to " +
                   std::to_string(kMaxTable));
        }
        const int goal = neurons_wanted.is_none() ? 0 : neurons_wanted.cast<int>();
        if (!neurons_wanted.is_none() && (goal < 1 || goal >= table))
          BadValue("neurons must be from 1 to below the table's " + std::to_string(table));
        std::vector<std::string> names;
        std::vector<GreyPicture> arrays;
        bool paths = true;
        // One picture, a path or an array, is a set of one.
        const py::list set =
            py::isinstance<py::str>(pictures) || py::isinstance<py::array>(pictures)
                ? py::list(py::make_tuple(pictures))
                : py::list(pictures);
        for (const py::handle item : set) {
          if (py::isinstance<py::str>(item)) {
            names.push_back(item.cast<std::string>());
          } else {
            paths = false;
            arrays.push_back(PictureFrom(item, false));
            names.push_back("picture " + std::to_string(arrays.size() - 1));
          }
        }
        if (names.empty()) BadValue("the set holds no picture");
        if (!paths && arrays.size() != names.size())
          BadValue("pictures must be all paths or all arrays");
        SetTraining t;
        long long total = 0;
        {
          py::gil_scoped_release release;
          if (goal > 0) {
            // As train --neurons: the blocks held once for the whole search.
            std::vector<BlockRow> rows;
            if (paths) {
              std::vector<SetPicture> set;
              Error failure;
              if (!ProbePictures(names, kDefaultMaxPixels, &set, &failure)) throw Error(failure);
              rows = AllBlockRows(set, 0, kDefaultMaxPixels, &failure);
              if (!failure.why.empty()) throw Error(failure);
            } else {
              rows = RowsOf(arrays);
            }
            FindRadius(
                goal, [&](float r, int limit) { return TrainOnRows(rows, r, a, limit); }, &t);
            if (t.full) {
              throw TableFull("no R0 gives " + std::to_string(goal) + " neurons or fewer");
            }
          } else if (paths) {
            std::vector<SetPicture> set;
            Error failure;
            if (!ProbePictures(names, kDefaultMaxPixels, &set, &failure)) throw Error(failure);
            for (const SetPicture& p : set) total += p.blocks();
            BlockStream stream(set, 0, kDefaultMaxPixels);
            t = TrainOnStream(stream, R0, a, table);
            if (!stream.failure().why.empty()) throw Error(stream.failure());
          } else {
            const std::vector<BlockRow> rows = RowsOf(arrays);
            for (const BlockRow& row : rows) total += static_cast<long long>(row.keys.size());
            t = TrainOnRows(rows, R0, a, table);
          }
        }
        if (t.full) {
          throw TableFull(
              "table full: " +
              FullTableReason(t, table, total, names[static_cast<std::size_t>(t.picture)]));
        }
        return ArrayOf(t.W);
      },
      py::arg("pictures"), py::arg("alfa"), py::arg("r0") = py::none(),
      py::arg("table") = kDefaultTable, py::arg("neurons") = py::none(),
      "A codebook trained as cbtool train trains it, on a list of paths or of (H, W) uint8\n"
      "arrays of levels, with r0, or with neurons (as train --neurons: the R0 whose codebook\n"
      "has the most neurons not above it). Raises TableFull when the table fills up (or no\n"
      "R0 gives so few neurons).");
}

void BindEncode(py::module_& m) {
  m.def(
      "encode",
      [](const py::array& levels, const py::array& W) {
        const GreyPicture p = PictureOf(levels, false);
        const std::vector<Neuron> neurons = NeuronsOf(W);
        std::vector<std::uint16_t> index;
        {
          py::gil_scoped_release release;
          index = Encode(p, neurons);
        }
        py::array_t<std::uint16_t> out({BlocksAcross(p.height), BlocksAcross(p.width)});
        std::copy(index.begin(), index.end(), out.mutable_data());
        return out;
      },
      py::arg("levels"), py::arg("W"),
      "Each block's neuron, as encode matches it: (ceil(H/2), ceil(W/2)) uint16.");
}

// lam as cbtool's --lambda takes it.
void CheckLambda(double lam) {
  if (!std::isfinite(lam) || lam < 0) BadValue(std::string("lam must be ") + kLambdaRule);
}

void BindCompress(py::module_& m) {
  m.def(
      "compress",
      [](const py::array& levels, const py::array& W, double lam) {
        CheckLambda(lam);
        const GreyPicture p = PictureOf(levels, false);
        const std::vector<Neuron> neurons = NeuronsOf(W);
        std::vector<std::uint8_t> bytes;
        std::string error;
        bool done = false;
        {
          py::gil_scoped_release release;
          done = CompressRateDistortion(p, neurons, lam, 0, &bytes, &error);
        }
        if (!done) BadValue(error);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("levels"), py::arg("W"), py::arg("lam") = 0.0,
      "The index stream of the levels' blocks, as cbtool compress --lambda lam writes it:\n"
      "bytes.");
}

void BindDecompress(py::module_& m) {
  m.def(
      "decompress",
      [](const py::bytes& data, const py::array& W) {
        const std::vector<Neuron> neurons = NeuronsOf(W);
        const std::string_view view(data);
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
        DecodedIndices decoded;
        std::string error;
        std::vector<std::uint8_t> levels;
        {
          py::gil_scoped_release release;
          if (DecompressIndices(bytes, neurons, &decoded, &error))
            levels = Decode(neurons, decoded.index, decoded.width, decoded.height);
        }
        if (decoded.width == 0) BadValue(error);
        py::array_t<std::uint8_t> out({decoded.height, decoded.width});
        std::copy(levels.begin(), levels.end(), out.mutable_data());
        return out;
      },
      py::arg("data"), py::arg("W"),
      "The reconstruction's levels, (H, W) uint8, from an index stream coded with W.\n"
      "Raises ValueError for a damaged, torn or foreign stream, or one of another codebook.");
}

void BindDecode(py::module_& m) {
  m.def(
      "decode",
      [](const py::array& indices, const py::array& W, const std::pair<int, int>& shape) {
        const std::vector<Neuron> neurons = NeuronsOf(W);
        const auto [height, width] = shape;
        if (height < 1 || width < 1) BadValue("shape must be (H, W), neither 0");
        const auto i = Typed<std::uint16_t>(indices, "indices", "uint16");
        if (i.ndim() != 2 || i.shape(0) != BlocksAcross(height) ||
            i.shape(1) != BlocksAcross(width))
          BadValue("indices must have the shape (ceil(H/2), ceil(W/2)) of the picture's shape");
        std::vector<std::uint16_t> index(i.data(), i.data() + i.size());
        if (const std::string past = IndexPastCodebook(index, neurons.size()); !past.empty())
          BadValue(past);
        std::vector<std::uint8_t> levels;
        {
          py::gil_scoped_release release;
          levels = Decode(neurons, index, width, height);
        }
        py::array_t<std::uint8_t> out({height, width});
        std::copy(levels.begin(), levels.end(), out.mutable_data());
        return out;
      },
      py::arg("indices"), py::arg("W"), py::arg("shape"),
      "The reconstruction's levels, (H, W) uint8.");
}

void BindEvaluate(py::module_& m) {
  m.def(
      "evaluate",
      [](const py::object& pictures, const py::array& W, double lam) {
        CheckLambda(lam);
        const std::vector<Neuron> neurons = NeuronsOf(W);
        const std::vector<GreyPicture> set = PicturesFrom(pictures, true);
        Figures f;
        {
          py::gil_scoped_release release;
          f = EvaluateCoded(set, neurons, 0, lam);
        }
        py::dict d;
        d["neurons"] = f.neurons;
        d["blocks"] = f.blocks;
        d["used"] = f.used;
        d["mse"] = Figure(f.mse);
        d["psnr"] = Figure(f.psnr);
        d["psnr8"] = Figure(f.psnr8);
        d["bpp_fixed"] = f.bpp_fixed;
        d["bpp_entropy"] = f.bpp_entropy;
        d["bpp_coded"] = f.bpp_coded;
        return d;
      },
      py::arg("pictures"), py::arg("W"), py::arg("lam") = 0.0,
      "The figures of eval --json --lambda lam over a picture or a list (paths, or arrays of\n"
      "levels, whose 8-bit grey is taken as the levels shown in 8 bits).");
}

void BindRefine(py::module_& m) {
  m.def(
      "refine",
      [](const py::array& W, const py::object& pictures, int iterations, bool prune,
         std::optional<double> lam) {
        std::vector<Neuron> neurons = NeuronsOf(W);
        if (iterations < 0) BadValue("iterations must not be negative");
        if (lam) CheckLambda(*lam);
        const std::vector<GreyPicture> set = PicturesFrom(pictures, false);
        std::vector<Neuron> refined;
        {
          py::gil_scoped_release release;
          const BlockTally tally = TallyOf(RowsOf(set));
          refined = lam ? RefineEntropyConstrained(std::move(neurons), tally, iterations, *lam, 0,
                                                   nullptr)
                        : Refine(std::move(neurons), tally, iterations, prune, 0, nullptr);
        }
        return ArrayOf(refined);
      },
      py::arg("W"), py::arg("pictures"), py::arg("iterations") = 20, py::arg("prune") = false,
      py::arg("lam") = py::none(),
      "Lloyd iterations under the matching rule, as cbtool refine: the best iterate. With lam\n"
      "(a number), the entropy-constrained iterations of cbtool refine --lambda lam.");
}

// The sweep's k-means baseline.
void BindKMeans(py::module_& m) {
  m.def(
      "kmeans",
      [](const py::object& pictures, int n) {
        if (n < 1 || n >= kMaxTable)
          BadValue("n must be from 1 to " + std::to_string(kMaxTable - 1));
        const std::vector<GreyPicture> set = PicturesFrom(pictures, false);
        std::vector<Neuron> W;
        {
          py::gil_scoped_release release;
          W = KMeansCodebook(TallyOf(RowsOf(set)), n, kBaselineSeed, 0);
        }
        if (W.empty())
          BadValue("the pictures hold fewer than " + std::to_string(n) + " distinct blocks");
        return ArrayOf(W);
      },
      py::arg("pictures"), py::arg("n"),
      "The k-means codebook of n neurons sweep --baseline keeps as kmeans_N.cod for these\n"
      "pictures.");
}

// SSIM and MS-SSIM of two 8-bit grey pictures.
void BindSimilarity(py::module_& m) {
  const auto measure = [](const py::array& a, const py::array& b) {
    const auto x = Typed<std::uint8_t>(a, "a", "uint8"), y = Typed<std::uint8_t>(b, "b", "uint8");
    if (x.ndim() != 2 || x.shape(0) < 1 || x.shape(1) < 1)
      BadValue("a must have the shape (H, W), neither 0");
    if (y.ndim() != 2 || y.shape(0) != x.shape(0) || y.shape(1) != x.shape(1))
      BadValue("b must have a's shape");
    const std::span<const std::uint8_t> pa(x.data(), static_cast<std::size_t>(x.size())),
        pb(y.data(), static_cast<std::size_t>(y.size()));
    const int width = static_cast<int>(x.shape(1)), height = static_cast<int>(x.shape(0));
    py::gil_scoped_release release;
    return MeasureSimilarity(pa, pb, width, height);
  };
  m.def(
      "ssim",
      [measure](const py::array& a, const py::array& b) { return Figure(measure(a, b).ssim); },
      py::arg("a"), py::arg("b"),
      "SSIM of two (H, W) uint8 pictures of 8-bit grey, as eval gives it (None when a side is\n"
      "below 11 pixels).");
  m.def(
      "ms_ssim",
      [measure](const py::array& a, const py::array& b) { return Figure(measure(a, b).ms_ssim); },
      py::arg("a"), py::arg("b"),
      "MS-SSIM of two (H, W) uint8 pictures of 8-bit grey, as eval gives it (None when a side\n"
      "is below 11 pixels).");
}

// The Bjontegaard figures of two curves of (rate, quality) points.
void BindBjontegaard(py::module_& m) {
  const auto figures = [](const py::object& anchor, const py::object& test,
                          const std::string& method) {
    if (method != "pchip" && method != "cubic") BadValue("method must be \"pchip\" or \"cubic\"");
    const auto curve = [](const py::object& points) {
      const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
      if (!a || a.ndim() != 2 || a.shape(1) != 2)
        BadValue("a curve is a list of (rate, quality) points");
      std::vector<RatePoint> out;
      for (py::ssize_t i = 0; i < a.shape(0); ++i) out.push_back({a.at(i, 0), a.at(i, 1)});
      return out;
    };
    return Bjontegaard(curve(anchor), curve(test),
                       method == "cubic" ? BdMethod::kCubic : BdMethod::kPchip);
  };
  m.def(
      "bd_rate",
      [figures](const py::object& anchor, const py::object& test, const std::string& method) {
        return Figure(figures(anchor, test, method).bd_rate);
      },
      py::arg("anchor"), py::arg("test"), py::arg("method") = "pchip",
      "BD-rate (per cent) of test against anchor, each a list of (bpp, psnr) points, as sweep\n"
      "--anchor prints it (method \"pchip\" or \"cubic\"); None when the curves do not overlap.");
  m.def(
      "bd_psnr",
      [figures](const py::object& anchor, const py::object& test, const std::string& method) {
        return Figure(figures(anchor, test, method).bd_psnr);
      },
      py::arg("anchor"), py::arg("test"), py::arg("method") = "pchip",
      "BD-PSNR (dB) of test against anchor, as bd_rate takes them.");
}

}  // namespace

PYBIND11_MODULE(cbgen, m) {
  m.doc() = "cbgen's trainer, codebook file and measures on numpy arrays";
  BindErrors(m);
  BindReadCodebook(m);
  BindWriteCodebook(m);
  BindGreyLevels(m);
  BindBlocks(m);
  BindNormalize(m);
  BindTrain(m);
  BindEncode(m);
  BindCompress(m);
  BindDecompress(m);
  BindDecode(m);
  BindEvaluate(m);
  BindRefine(m);
  BindKMeans(m);
  BindSimilarity(m);
  BindBjontegaard(m);
}
