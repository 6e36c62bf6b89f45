// import cbgen: the trainer, the codebook file and the measures on numpy
// arrays, a thin layer over the libraries cbtool is built from. Every
// function works with the GIL released; an argument of another type raises
// TypeError (named by its type alone), a shape, a dtype or a level past 63
// ValueError, and what the libraries refuse is raised by its category
// (RaiseStatus), with the reasons cbtool gives.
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

#include "anchor/anchor_sums.h"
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
#include "platform/status.h"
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

// Declared noreturn so that functions such as PictureFrom can end with it without a return after
// it. pybind11 raises py::value_error as Python's ValueError.
[[noreturn]] void BadValue(const std::string& why) { throw py::value_error(why); }

// A library call's failure on its way to Python: thrown where it happens
// (the GIL perhaps released), raised by BindErrors' translator.
class Failure : public std::exception {
 public:
  // Holds a code and a std::string but no Python object, so that creating and throwing it needs no
  // GIL.
  Failure(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  StatusCode code() const { return code_; }
  // The pointer lasts as long as the exception does; the translator uses it while the exception is
  // still caught.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  StatusCode code_;
  std::string message_;
};

// The one place a library call's failure becomes the exception raised,
// the same for every function, by its category: kIo OSError; kDamaged,
// kBadArgument and kLimit (whose message names the limit) ValueError;
// kNoMemory MemoryError. The message is "WHAT: reason", `what` the path or
// the argument the failure is about ("" where the message names it
// already, as a set's "PATH: reason"). What the library words for cbtool
// is said of this module: "this cbtool reads 1" of the module, and no
// option of cbtool's offered.
[[noreturn]] void RaiseStatus(const Status& s, const std::string& what) {
  std::string message = what.empty() ? s.message() : what + ": " + s.message();
  static constexpr std::string_view kForCbtool[][2] = {
      {"this cbtool", "this module"},
      {" (--max-pixels raises it)", ""},
  };
  for (const auto& [tool, module] : kForCbtool) {
    // The search goes on behind the text just put in, so a replacement is never scanned again and
    // the loop ends. For the empty replacement that is the place where the removed words stood.
    for (std::size_t at = message.find(tool); at != std::string::npos;
         at = message.find(tool, at + module.size())) {
      message.replace(at, tool.size(), module);
    }
  }
  throw Failure(s.code(), std::move(message));
}

// Gives the bare type name, such as "list", without its module.
std::string TypeName(const py::handle& o) {
  return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
}

// Whether `o` names a file as open() takes one: a str, bytes, or an
// os.PathLike.
bool IsPath(const py::handle& o) {
  // The test for __fspath__ lets pathlib.Path through. Nothing here asks whether the file exists.
  return py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) || py::hasattr(o, "__fspath__");
}

// The file `o` names, in the file system's own bytes (os.fsencode).
std::string PathOf(const py::handle& o, const char* what) {
  if (!IsPath(o)) {
    throw py::type_error(std::string(what) + " must be a str, bytes or os.PathLike, not " +
                         TypeName(o));
  }
  // Calls into Python, so it needs the GIL; the callers do it before they release the GIL and take
  // only the std::string along.
  return py::module_::import("os").attr("fsencode")(o).cast<std::string>();
}

// The bytes of a bytes-like object (bytes, bytearray, memoryview, an
// array, ...), copied. A TypeError naming only its type otherwise: the
// data itself is never shown.
std::vector<std::uint8_t> BytesOf(const py::handle& o, const char* what) {
  if (!PyObject_CheckBuffer(o.ptr()) || py::isinstance<py::str>(o)) {
    throw py::type_error(std::string(what) + " must be a bytes-like object, not " + TypeName(o));
  }
  // A non-contiguous view goes through bytes(), which gathers it.
  const py::object whole = py::reinterpret_steal<py::object>(PyBytes_FromObject(o.ptr()));
  // A null result means Python has already set an error; error_already_set carries that one on
  // unchanged.
  if (!whole) throw py::error_already_set();
  const std::string_view view(PyBytes_AS_STRING(whole.ptr()),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(whole.ptr())));
  // The copy belongs to the caller of BytesOf, so the stream can be read with the GIL released
  // even if Python code changes the buffer meanwhile.
  return {view.begin(), view.end()};
}

// A C-contiguous view of the numpy array `o` as T (copy-free where it is
// one), after its type and dtype are checked. (Arrays are taken as objects
// and checked here, so that a wrong argument's error never shows the
// others' data.)
template <typename T>
py::array_t<T, py::array::c_style> Typed(const py::handle& o, const char* what, const char* dtype) {
  if (!py::isinstance<py::array>(o)) {
    throw py::type_error(std::string(what) + " must be a numpy array, not " + TypeName(o));
  }
  const auto a = py::reinterpret_borrow<py::array>(o);
  // Compared by identity with numpy's own native dtype, so a float64 or a byte-swapped float32
  // array is refused and not converted silently.
  if (!a.dtype().is(py::dtype::of<T>())) {
    BadValue(std::string(what) + " must be of dtype " + dtype + ", not " +
             std::string(py::str(a.dtype())));
  }
  // With the dtype settled, ensure has only the layout left to mend: a transposed or strided array
  // becomes a copy that lies row by row. The callers rely on that when they walk data() as one
  // plain run.
  return py::array_t<T, py::array::c_style>::ensure(a);
}

// Copies W into neurons of the module's own, usable with the GIL released. Functions that take W
// come through here, so after it N lies between 1 and kMaxCodebookNeurons.
std::vector<Neuron> NeuronsOf(const py::handle& W) {
  const auto w = Typed<float>(W, "W", "float32");
  // ndim is tested first because shape(1) of an array with one dimension throws an error of its
  // own.
  if (w.ndim() != 2 || w.shape(1) != 5) BadValue("W must have the shape (N, 5)");
  // The lower bound is tested on the signed size, before the cast to an unsigned type.
  if (w.shape(0) < 1 || static_cast<std::size_t>(w.shape(0)) > kMaxCodebookNeurons)
    BadValue("W must hold 1 to " + std::to_string(kMaxCodebookNeurons) + " neurons");
  std::vector<Neuron> neurons(static_cast<std::size_t>(w.shape(0)));
  const float* p = w.data();
  for (std::size_t k = 0; k < neurons.size(); ++k) {
    // Row k starts at 5 x k: the third number of neuron 2 is p[12].
    for (std::size_t j = 0; j < 5; ++j) neurons[k][j] = p[5 * k + j];
  }
  return neurons;
}

// The inverse of NeuronsOf. It makes a Python object, so it is called with the GIL held, after the
// library's work has ended.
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
GreyPicture PictureOf(const py::handle& levels, bool grey8) {
  const auto a = Typed<std::uint8_t>(levels, "levels", "uint8");
  if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1)
    BadValue("levels must have the shape (H, W), neither 0");
  GreyPicture p;
  p.height = static_cast<int>(a.shape(0));
  p.width = static_cast<int>(a.shape(1));
  // From here on the picture is a copy and no longer depends on the numpy array.
  p.level.assign(a.data(), a.data() + a.size());
  // The whole array is checked before a level reaches DacTo8Bit; a single 64 refuses the picture.
  for (std::uint8_t v : p.level) {
    if (v > 63) BadValue("levels must lie in 0..63, not " + std::to_string(v));
  }
  // grey8 stays empty unless asked for, so a caller that measures against the 8-bit grey has to
  // pass true.
  if (grey8) {
    p.grey8.resize(p.level.size());
    for (std::size_t i = 0; i < p.level.size(); ++i) p.grey8[i] = DacTo8Bit(p.level[i]);
  }
  return p;
}

// Uses no Python object, which lets ReadGrey call it with the GIL released. The path goes in front
// of the reason in the message.
GreyPicture ReadFile(const std::string& path, bool grey8) {
  GreyPicture p;
  if (const Status s = ReadPicture(path, &p, {kDefaultMaxPixels, grey8}); !s.ok()) {
    RaiseStatus(s, path);
  }
  return p;
}

// A picture given as a path or as an array of levels.
GreyPicture PictureFrom(const py::handle& item, bool grey8) {
  // Files and arrays part here: a file brings its own 8-bit grey, while an array's is worked out
  // from its levels.
  if (IsPath(item)) return ReadFile(PathOf(item, "a picture"), grey8);
  if (py::isinstance<py::array>(item))
    return PictureOf(py::reinterpret_borrow<py::array>(item), grey8);
  BadValue("a picture is a path or an (H, W) uint8 array of levels");
}

// The pictures of a set: one picture (a path or an array) is a set of one.
py::list SetOf(const py::handle& pictures) {
  // The result is a real list, so an iterable that can be walked only once, such as a generator,
  // can afterwards be indexed and walked again.
  py::list set;
  // Tested before iterating, because a str would otherwise fall into its characters and an array
  // into its rows.
  if (IsPath(pictures) || py::isinstance<py::array>(pictures)) {
    set.append(pictures);
  } else {
    for (const py::handle item : py::iter(pictures)) set.append(item);
  }
  // Refused here, so the functions behind it can count on at least one picture.
  if (set.empty()) BadValue("the set holds no picture");
  return set;
}

// How a picture of a set is named in figures and messages: its path as
// given, or "picture K".
std::string NameOf(const py::handle& item, std::size_t k) {
  // k counts from 0, so the second array of a set is "picture 1". fsdecode turns bytes and
  // PathLike names into a str.
  return IsPath(item)
             ? py::str(py::module_::import("os").attr("fsdecode")(item)).cast<std::string>()
             : "picture " + std::to_string(k);
}

// Keeps the order of the set, on which evaluate relies to match figures with names. The pictures
// are held in memory together.
std::vector<GreyPicture> PicturesFrom(const py::handle& pictures, bool grey8) {
  std::vector<GreyPicture> out;
  for (const py::handle item : SetOf(pictures)) out.push_back(PictureFrom(item, grey8));
  return out;
}

// The rows of blocks of pictures held whole, picture by picture.
std::vector<BlockRow> RowsOf(const std::vector<GreyPicture>& pictures) {
  // The position of a picture goes with it to BlockRowsOf, and its rows are moved, not copied,
  // into one run. An empty list gives no rows, which is what train gets when its set is made of
  // paths.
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
  // py::float_ comes before repr so that different numbers are written alike: the int 1 becomes
  // "1.0", and a numpy float32 of 0.05 becomes "0.05000000074505806", its value as a double.
  const std::string text = py::isinstance<py::str>(value)
                               ? value.cast<std::string>()
                               : py::repr(py::float_(value)).cast<std::string>();
  float v = 0;
  if (const Status s = ParameterInRange(text, high, &v); !s.ok()) RaiseStatus(s, name);
  return v;
}

// A figure in Python: None where it has no value (NaN); a perfect
// reconstruction's infinite PSNR stays inf, as in text and CSV.
py::object Figure(double v) { return std::isnan(v) ? py::none() : py::object(py::float_(v)); }

// Each function of the module, bound with its checks and its help.

void BindErrors(py::module_& m) {
  // Creates cbgen.TableFull as a subclass of RuntimeError, so Python code may catch it under
  // either name.
  py::register_exception<TableFull>(m, "TableFull", PyExc_RuntimeError);
  // (pybind11 takes a translator of this signature only.)
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of a type not caught below leaves the translator again, and pybind11 tries
      // the next one; that is how TableFull still reaches its own.
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      // ValueError is the default, so a new StatusCode without a line of its own here is raised as
      // ValueError.
      PyObject* type = PyExc_ValueError;
      if (f.code() == StatusCode::kIo) type = PyExc_OSError;
      if (f.code() == StatusCode::kNoMemory) type = PyExc_MemoryError;
      PyErr_SetString(type, f.what());
    } catch (const Error& e) {  // a file could not be read or written
      PyErr_SetString(PyExc_OSError, e.Text().c_str());
    }
  });
}

void BindReadCodebook(py::module_& m) {
  m.def(
      "read_codebook",
      [](const py::object& file) {
        const std::string path = PathOf(file, "path");
        std::vector<Neuron> W;
        Status read;
        {
          // The steps here recur in write_codebook, encode and refine: arguments become C++ values
          // while the GIL is held, the library works inside a block that has released it, and
          // results or failures turn into Python objects after the block, when the GIL is held
          // again.
          py::gil_scoped_release release;
          read = ReadCodebook(path, &W);
        }
        if (!read.ok()) RaiseStatus(read, path);
        return ArrayOf(W);
      },
      py::arg("path"),
      "The codebook file at path (teste.cod's layout) as an (N, 5) float32 array.");
}

void BindWriteCodebook(py::module_& m) {
  m.def(
      "write_codebook",
      [](const py::object& file, const py::object& W) {
        const std::string path = PathOf(file, "path");
        // W is checked and copied before WriteCodebook is called, so an array of the wrong shape
        // or dtype leaves the file at path alone.
        const std::vector<Neuron> neurons = NeuronsOf(W);
        Status written;
        {
          py::gil_scoped_release release;
          written = WriteCodebook(path, neurons);
        }
        if (!written.ok()) RaiseStatus(written, path);
      },
      py::arg("path"), py::arg("W"), "Writes W as teste.cod is written: whole or not at all.");
}

// A picture file read as its levels (grey8 false) or as its 8-bit grey.
py::array_t<std::uint8_t> ReadGrey(const py::object& file, bool grey8) {
  const std::string path = PathOf(file, "path");
  GreyPicture p;
  {
    py::gil_scoped_release release;
    // ReadFile may throw inside this block. Unwinding destroys the release guard, which takes the
    // GIL back before pybind11 translates the Failure.
    p = ReadFile(path, grey8);
  }
  // The values handed over without a copy: the array owns them.
  auto* values = new std::vector<std::uint8_t>(std::move(grey8 ? p.grey8 : p.level));
  // The vector sits on the heap because the array only points at its data. The capsule deletes it
  // once the last reference to the array has gone.
  py::capsule owner(values, [](void* v) { delete static_cast<std::vector<std::uint8_t>*>(v); });
  // Passing owner as the base is what keeps pybind11 from copying the values; without a base it
  // would copy them and the capsule would free the vector at once.
  return py::array_t<std::uint8_t>({p.height, p.width}, values->data(), owner);
}

// Two Python names for ReadGrey that differ in the flag alone: false returns the levels, true the
// 8-bit grey.
void BindGreyLevels(py::module_& m) {
  m.def(
      "grey_levels", [](const py::object& file) { return ReadGrey(file, false); }, py::arg("path"),
      "A GIF, PNG, JPEG, PGM, PPM or PBM picture as an (H, W) uint8 array of levels 0..63.");
  m.def(
      "grey", [](const py::object& file) { return ReadGrey(file, true); }, py::arg("path"),
      "A GIF, PNG, JPEG, PGM, PPM or PBM picture as an (H, W) uint8 array of its 8-bit grey\n"
      "((R + G + B) / 3, truncated): what psnr8, ssim and anchor measure against.");
}

void BindLevels(py::module_& m) {
  m.def(
      "levels",
      [](const py::object& picture) {
        const auto a = Typed<std::uint8_t>(picture, "picture", "uint8");
        // shape(2) is read only after ndim is known to be 3. A third dimension of 1 is no colour
        // picture and is refused below.
        const bool colour = a.ndim() == 3 && (a.shape(2) == 3 || a.shape(2) == 4);
        if (!(a.ndim() == 2 || colour) || a.shape(0) < 1 || a.shape(1) < 1) {
          BadValue("picture must have the shape (H, W), (H, W, 3) or (H, W, 4), neither H nor W 0");
        }
        // step is the number of bytes from one pixel to the next: 1 for grey, 3 for RGB, 4 for
        // RGBA.
        const py::ssize_t height = a.shape(0), width = a.shape(1), step = colour ? a.shape(2) : 1;
        py::array_t<std::uint8_t> out({height, width});
        const std::uint8_t* in = a.data();
        std::uint8_t* o = out.mutable_data();
        // The raw pointers were taken before this, so the loop touches no Python object. The guard
        // is declared after the arrays and so is destroyed before them: the GIL is back when their
        // references are dropped. Keep that order here, in blocks and in normalize.
        py::gil_scoped_release release;
        // `in` moves by whole pixels while `o` takes one level each: in an RGBA picture pixel 2
        // starts at byte 8.
        for (py::ssize_t i = 0; i < height * width; ++i, in += step) {
          // A grey value is passed as red, green and blue alike, so both kinds of picture go
          // through the same grey rule.
          o[i] = colour ? GreyLevel(in[0], in[1], in[2]) : GreyLevel(in[0], in[0], in[0]);
        }
        return out;
      },
      py::arg("picture"),
      "The levels 0..63 of an 8-bit picture, as cbtool reads a PNG of it: an (H, W) uint8\n"
      "grey array, or (H, W, 3) RGB ((H, W, 4) RGBA, the alpha ignored), each pixel the grey\n"
      "rule's level. An (H, W) uint8 array of levels.");
}

void BindBlocks(py::module_& m) {
  m.def(
      "blocks",
      [](const py::object& levels) {
        const GreyPicture p = PictureOf(levels, false);
        // An odd side counts its last column or row as a block: levels of 5 rows and 7 columns
        // give 4 blocks across and 3 down, 12 rows of output.
        const int across = BlocksAcross(p.width), down = BlocksAcross(p.height);
        // across is widened before the multiplication, because the product of two ints could
        // overflow.
        py::array_t<std::uint8_t> out({py::ssize_t{across} * down, py::ssize_t{4}});
        std::uint8_t* o = out.mutable_data();
        py::gil_scoped_release release;
        for (int by = 0; by < down; ++by) {
          for (int bx = 0; bx < across; ++bx) {
            const auto v = BlockLevels(p, bx, by);
            // `o` runs on through the whole output, four values a block, so block (bx, by) lands
            // in row by x across + bx.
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
      [](const py::object& blocks) {
        const auto b = Typed<std::uint8_t>(blocks, "blocks", "uint8");
        if (b.ndim() != 2 || b.shape(1) != 4) BadValue("blocks must have the shape (M, 4)");
        // M may be 0: the loop is then skipped and the result has the shape (0, 5).
        const auto n = static_cast<std::size_t>(b.shape(0));
        std::vector<std::uint16_t> raw(4 * n);
        for (std::size_t i = 0; i < 4 * n; ++i) {
          // The check sits in the loop that fills raw, ahead of the output array, so a level past
          // 63 stops the call before anything is normalized.
          if (b.data()[i] > 63)
            BadValue("levels must lie in 0..63, not " + std::to_string(b.data()[i]));
          // Levels 0..63 become 0..252, the scale NormalizeWindows is given here; passing bare
          // levels would not be the 4 x level the help promises.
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

// A set training's failure: TableFull when the table filled up (or no R0
// gives so few neurons), otherwise raised by its status's category; its
// message names what failed.
[[noreturn]] void RaiseTrainFailure(const TrainResult& t) {
  // Both ends mean that the table cannot hold the training asked for, so Python code has one
  // exception to catch, apart from the ValueError of a bad argument.
  if (t.end == TrainEnd::kTableFull || t.end == TrainEnd::kNoRadius) {
    throw TableFull(t.status.message());
  }
  RaiseStatus(t.status, "");
}

void BindTrain(py::module_& m) {
  m.def(
      "train",
      [](const py::object& pictures, const py::object& alfa, const py::object& r0, int table,
         const py::object& neurons, bool return_r0) -> py::object {
        TrainRequest q;
        q.alfa = Parameter(alfa, "alfa", kMaxAlfa);
        if (!r0.is_none()) q.R0 = Parameter(r0, "r0", kMaxR0);
        // Tested before a picture is looked at, so a bad size fails without the work of copying
        // arrays.
        if (table < kMinTable || table > kMaxTable) {
          BadValue("table must be from " + std::to_string(kMinTable) + " to " +
                   std::to_string(kMaxTable));
        }
        q.table = table;
        // r0 and neurons are put into the request only when given. Which of them may be given
        // together is not decided here; TrainSet's result tells.
        if (!neurons.is_none()) q.neurons = neurons.cast<int>();
        q.command = "";
        // These are the names of the Python keyword arguments, not of command line options.
        q.r0_name = "r0";
        q.neurons_name = "neurons";
        std::vector<GreyPicture> arrays;
        for (const py::handle item : SetOf(pictures)) {
          if (IsPath(item)) {
            // Paths are handed on unopened, so TrainSet meets their failures; arrays are checked
            // and copied here, while the GIL is held.
            q.paths.push_back(PathOf(item, "a picture"));
          } else {
            arrays.push_back(PictureFrom(item, false));
          }
        }
        // The request carries either paths or rows. A mixed list would lose its order and is
        // refused.
        if (!q.paths.empty() && !arrays.empty())
          BadValue("pictures must be all paths or all arrays");
        // Declared outside the condition because q.rows keeps its address: the rows have to live
        // until TrainSet has returned.
        const std::vector<BlockRow> rows = RowsOf(arrays);
        if (!arrays.empty()) q.rows = &rows;
        TrainResult t;
        {
          py::gil_scoped_release release;
          t = TrainSet(q);
        }
        // Tested after the block has ended, since making a Python exception or array needs the GIL
        // back.
        if (t.end != TrainEnd::kTrained) RaiseTrainFailure(t);
        py::array_t<float> W = ArrayOf(t.W);
        if (!return_r0) return W;
        return py::make_tuple(W, static_cast<double>(t.R0));
      },
      py::arg("pictures"), py::arg("alfa"), py::arg("r0") = py::none(),
      py::arg("table") = kDefaultTable, py::arg("neurons") = py::none(),
      py::arg("return_r0") = false,
      "A codebook trained as cbtool train trains it, on a list of paths or of (H, W) uint8\n"
      "arrays of levels, with r0, or with neurons (as train --neurons: the R0 whose codebook\n"
      "has the most neurons not above it). With return_r0, the pair (W, R0): the R0 trained\n"
      "with, the one found for neurons. Raises TableFull when the table fills up (or no R0\n"
      "gives so few neurons).");
}

// match as cbtool's --match takes it.
Matching MatchOf(const std::string& match) {
  // encode, compress and evaluate call this before they copy an array or read a picture, so a
  // misspelt name fails early.
  const std::optional<Matching> m = ParseMatching(match);
  if (!m) BadValue("match must be \"dot\" or \"distance\"");
  return *m;
}

void BindEncode(py::module_& m) {
  m.def(
      "encode",
      [](const py::object& levels, const py::object& W, const std::string& match) {
        const Matching how = MatchOf(match);
        const GreyPicture p = PictureOf(levels, false);
        const std::vector<Neuron> neurons = NeuronsOf(W);
        std::vector<std::uint16_t> index;
        {
          py::gil_scoped_release release;
          index = Encode(p, neurons, 0, nullptr, how);
        }
        // The shape is rows first, one entry per block: levels of 5 rows and 7 columns give a 3 x
        // 4 array, the shape decode asks for with shape (5, 7).
        py::array_t<std::uint16_t> out({BlocksAcross(p.height), BlocksAcross(p.width)});
        // Copies as many values as Encode returned, so the array above has to have exactly one
        // place for each block.
        std::copy(index.begin(), index.end(), out.mutable_data());
        return out;
      },
      py::arg("levels"), py::arg("W"), py::arg("match") = "dot",
      "Each block's neuron, as encode --match match matches it: (ceil(H/2), ceil(W/2))\n"
      "uint16.");
}

// lam as cbtool's --lambda takes it: its shortest text read by the same
// rule.
void CheckLambda(double lam) {
  // Only a check: the number read from the text is dropped, and the caller goes on with the double
  // it was given.
  if (!ParseLambda(py::repr(py::float_(lam)).cast<std::string>()))
    BadValue(std::string("lam must be ") + kLambdaRule);
}

void BindCompress(py::module_& m) {
  m.def(
      "compress",
      [](const py::object& levels, const py::object& W, double lam, const std::string& match,
         bool deblock, bool restore, const py::object& grey8) {
        CheckLambda(lam);
        const Matching how = MatchOf(match);
        // The 8-bit grey is worked out from the levels only when the restoration filter is wanted
        // and the caller gave no grey of its own.
        GreyPicture p = PictureOf(levels, restore && grey8.is_none());
        // Without restore, grey8 is not looked at, neither its type nor its shape.
        if (restore && !grey8.is_none()) {
          const auto g = Typed<std::uint8_t>(grey8, "grey8", "uint8");
          // The grey is matched to the levels pixel by pixel, so the two need the same height and
          // width.
          if (g.ndim() != 2 || g.shape(0) != p.height || g.shape(1) != p.width)
            BadValue("grey8 must have the levels' shape (H, W)");
          p.grey8.assign(g.data(), g.data() + g.size());
        }
        const std::vector<Neuron> neurons = NeuronsOf(W);
        std::vector<std::uint8_t> bytes;
        Status s;
        {
          py::gil_scoped_release release;
          // The options are set from the arguments and go into the call as one object; a further
          // switch of the stream would be passed here.
          StreamOptions stream;
          stream.deblock = deblock;
          stream.restore = restore;
          s = CompressRateDistortion(p, neurons, lam, 0, &bytes, nullptr, how, stream);
        }
        // Raised before the bytes are handed out, so a failed call never returns part of a stream.
        // The reason is given under the name "levels".
        if (!s.ok()) RaiseStatus(s, "levels");
        // py::bytes copies the data, so the vector may go when the function returns.
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("levels"), py::arg("W"), py::arg("lam") = 0.0, py::arg("match") = "dot",
      py::arg("deblock") = true, py::arg("restore") = true, py::arg("grey8") = py::none(),
      "The index stream of the levels' blocks, as cbtool compress --lambda lam --match match\n"
      "writes it for a picture of those levels and the 8-bit grey grey8 ((H, W) uint8, as\n"
      "grey gives it; by default the levels shown in 8 bits), which the restoration filter\n"
      "is fitted to (without deblock, as with --no-deblock; without restore, as with\n"
      "--no-restore): bytes.");
}

void BindDecompress(py::module_& m) {
  m.def(
      "decompress",
      [](const py::object& data, const py::object& W, bool grey8) {
        // Both arguments are turned into the module's own copies before the GIL is released.
        const std::vector<std::uint8_t> bytes = BytesOf(data, "data");
        const std::vector<Neuron> neurons = NeuronsOf(W);
        DecodedIndices decoded;
        Status s;
        std::vector<std::uint8_t> levels;
        {
          py::gil_scoped_release release;
          s = DecompressIndices(bytes, neurons, &decoded);
          // The picture is rebuilt only from a stream that was accepted. After a refusal levels
          // stays empty, and RaiseStatus ends the call before decoded's sizes are used.
          if (s.ok())
            levels = grey8 ? DecodedGrey8(neurons, decoded) : DecodedLevels(neurons, decoded);
        }
        if (!s.ok()) RaiseStatus(s, "data");
        // Height and width come from the stream itself, which is why this function takes no shape
        // as decode does.
        py::array_t<std::uint8_t> out({decoded.height, decoded.width});
        std::copy(levels.begin(), levels.end(), out.mutable_data());
        return out;
      },
      py::arg("data"), py::arg("W"), py::arg("grey8") = false,
      "The reconstruction's levels, (H, W) uint8, from an index stream coded with W (any\n"
      "bytes-like object), with the block-edge filter the stream names; with grey8, the\n"
      "picture cbtool decompress writes (8 bits, the restoration filter the stream names\n"
      "run on it too).\n"
      "Raises ValueError for a damaged, torn or foreign stream, or one of another codebook.");
}

void BindDecode(py::module_& m) {
  m.def(
      "decode",
      [](const py::object& indices, const py::object& W, const std::pair<int, int>& shape) {
        const std::vector<Neuron> neurons = NeuronsOf(W);
        const auto [height, width] = shape;
        // Tested before the sizes go into BlocksAcross and into the shape of the result.
        if (height < 1 || width < 1) BadValue("shape must be (H, W), neither 0");
        // One index is needed for each 2 x 2 block: a picture of shape (5, 7) takes 3 x 4 indices.
        const auto i = Typed<std::uint16_t>(indices, "indices", "uint16");
        if (i.ndim() != 2 || i.shape(0) != BlocksAcross(height) ||
            i.shape(1) != BlocksAcross(width))
          BadValue("indices must have the shape (ceil(H/2), ceil(W/2)) of the picture's shape");
        std::vector<std::uint16_t> index(i.data(), i.data() + i.size());
        // This check has to come before Decode, which returns levels alone and has no way to
        // report an index past the codebook.
        if (const Status past = IndexPastCodebook(index, neurons.size()); !past.ok())
          RaiseStatus(past, "indices");
        std::vector<std::uint8_t> levels;
        {
          py::gil_scoped_release release;
          levels = Decode(neurons, index, width, height);
        }
        // Made after the block because it is a Python object; levels holds one value per pixel,
        // row by row, and is copied into it.
        py::array_t<std::uint8_t> out({height, width});
        std::copy(levels.begin(), levels.end(), out.mutable_data());
        return out;
      },
      py::arg("indices"), py::arg("W"), py::arg("shape"),
      "The reconstruction's levels, (H, W) uint8.");
}

// The figures as eval --json gives them, but a perfect reconstruction's
// psnr inf.
py::dict FiguresDict(const CodedFigures& f) {
  py::dict d;
  // Names and order come from the table kFigureFields, so a figure added there appears in this
  // dict without a change here.
  for (const FigureField& field : kFigureFields) {
    const double v = field.value(f);
    // A count is carried as a double like the other figures and turned back into a Python int, so
    // it reads 1234 and not 1234.0.
    d[field.name] = field.kind == FigureField::kCount
                        ? py::object(py::int_(static_cast<long long>(v)))
                        : Figure(v);
  }
  return d;
}

void BindEvaluate(py::module_& m) {
  m.def(
      "evaluate",
      [](const py::object& pictures, const py::object& W, double lam, bool per_picture,
         const std::string& match, bool deblock, bool restore) {
        CheckLambda(lam);
        const Matching how = MatchOf(match);
        const std::vector<Neuron> neurons = NeuronsOf(W);
        // The set is fixed as a list once, because pictures may be an iterable that yields its
        // items a single time. The same index then finds a picture in items, set and each.
        const py::list items = SetOf(pictures);
        // Asks for the 8-bit grey too, which the figures are measured against.
        const std::vector<GreyPicture> set = PicturesFrom(items, true);
        CodedFigures f;
        std::vector<CodedFigures> each;
        {
          py::gil_scoped_release release;
          Evaluator evaluator(neurons, lam, 0, how, deblock, restore);
          // Add returns the figures of one picture and counts it into the whole, so All comes
          // after the loop.
          for (const GreyPicture& picture : set) each.push_back(evaluator.Add(picture));
          f = evaluator.All();
        }
        py::dict d = FiguresDict(f);
        if (per_picture) {
          py::list list;
          for (std::size_t i = 0; i < each.size(); ++i) {
            py::dict one = FiguresDict(each[i]);
            // Placed beside the figures under a key of its own; the index ties it to the item as
            // the caller gave it.
            one["picture"] = NameOf(items[i], i);
            list.append(one);
          }
          d["pictures"] = list;
        }
        return d;
      },
      py::arg("pictures"), py::arg("W"), py::arg("lam") = 0.0, py::arg("per_picture") = false,
      py::arg("match") = "dot", py::arg("deblock") = true, py::arg("restore") = true,
      "The figures of eval --json --lambda lam --match match (without deblock, --no-deblock;\n"
      "without restore, --no-restore)\n"
      "over a picture or a list (paths, or arrays of\n"
      "levels, whose 8-bit grey is taken as the levels shown in 8 bits). With per_picture, as\n"
      "eval --json --per-picture: also a list 'pictures' of each one's figures, named by its\n"
      "path or as 'picture K'.");
}

void BindRefine(py::module_& m) {
  m.def(
      "refine",
      [](const py::object& W, const py::object& pictures, int iterations, bool prune,
         std::optional<double> lam) {
        std::vector<Neuron> neurons = NeuronsOf(W);
        // 0 iterations is allowed; only a negative count or one past kMaxIterations is refused.
        if (iterations < 0) BadValue("iterations must not be negative");
        if (iterations > kMaxIterations)
          BadValue("iterations must be at most " + std::to_string(kMaxIterations));
        // Tests whether lam was given, not its value: lam = 0.0 is checked here and picks the
        // entropy-constrained iterations below, while None picks Refine.
        if (lam) CheckLambda(*lam);
        const std::vector<GreyPicture> set = PicturesFrom(pictures, false);
        std::vector<Neuron> refined;
        {
          py::gil_scoped_release release;
          // The pictures are C++ values by now, so the blocks can be tallied with the GIL
          // released. The tally is made once and serves all the iterations.
          const BlockTally tally = TallyOf(RowsOf(set));
          // The codebook is moved in, so neurons must not be used after this. prune goes to Refine
          // only; the branch with lam does not receive it.
          refined = lam ? RefineEntropyConstrained(std::move(neurons), tally, iterations, *lam, 0,
                                                   nullptr)
                        : Refine(std::move(neurons), tally, iterations, prune, 0, nullptr);
        }
        return ArrayOf(refined);
      },
      py::arg("W"), py::arg("pictures"), py::arg("iterations") = kDefaultIterations,
      py::arg("prune") = false, py::arg("lam") = py::none(),
      "Lloyd iterations under the matching rule, as cbtool refine: the best iterate. With lam\n"
      "(a number), the entropy-constrained iterations of cbtool refine --lambda lam.");
}

// The sweep's k-means baseline.
void BindKMeans(py::module_& m) {
  m.def(
      "kmeans",
      [](const py::object& pictures, int n) {
        // The upper bound is one below kMaxTable, so n equal to kMaxTable is refused.
        if (n < 1 || n >= kMaxTable)
          BadValue("n must be from 1 to " + std::to_string(kMaxTable - 1));
        const std::vector<GreyPicture> set = PicturesFrom(pictures, false);
        std::vector<Neuron> W;
        {
          py::gil_scoped_release release;
          // The seed is a constant and not an argument, so a caller cannot ask for another start
          // of the k-means.
          W = KMeansCodebook(TallyOf(RowsOf(set)), n, kBaselineSeed, 0);
        }
        // An empty codebook is the sign that there were too few distinct blocks. Here it cannot
        // mean a request for none, as n is at least 1.
        if (W.empty())
          BadValue("the pictures hold fewer than " + std::to_string(n) + " distinct blocks");
        return ArrayOf(W);
      },
      py::arg("pictures"), py::arg("n"),
      "The k-means codebook of n neurons sweep --baseline keeps as kmeans_N.cod for these\n"
      "pictures.");
}

void BindAnchor(py::module_& m) {
  m.def(
      "anchor",
      [](const py::object& picture, const std::string& codec, int quality) {
        // Filled in by FindAnchorCodec. The codec has to be known first, because the quality is
        // checked against it.
        AnchorCodec c;
        if (!FindAnchorCodec(codec, &c))
          BadValue("\"" + codec + "\" is no codec (" + AnchorCodecList() + ")");
        if (const Status s = CheckAnchorQuality(c, quality); !s.ok()) RaiseStatus(s, "quality");
        const GreyPicture p = PictureFrom(picture, true);
        // Built with a single pair of codec and quality, so Points() and files are read at index 0
        // below.
        AnchorSums sums({{c, quality}});
        std::vector<std::vector<std::uint8_t>> files;
        Status s;
        {
          py::gil_scoped_release release;
          s = sums.Add(p, 1, &files);
        }
        // The failure names the path when the picture was given as one, otherwise the argument.
        // The GIL is held again here, which PathOf needs.
        if (!s.ok()) RaiseStatus(s, IsPath(picture) ? PathOf(picture, "picture") : "picture");
        const AnchorPoint point = sums.Points()[0];
        py::dict d;
        d["codec"] = codec;
        d["quality"] = quality;
        d["bytes"] = point.bytes;
        d["bpp"] = point.bpp;
        // The figures that may have no value go through Figure, so they arrive as None and not as
        // NaN; bytes and bpp are set directly.
        d["psnr8"] = Figure(point.psnr8);
        d["ssim"] = Figure(point.similarity.ssim);
        d["ms_ssim"] = Figure(point.similarity.ms_ssim);
        // Copies the coded file, so that the result does not depend on files.
        d["file"] = py::bytes(reinterpret_cast<const char*>(files[0].data()), files[0].size());
        return d;
      },
      py::arg("picture"), py::arg("codec"), py::arg("quality"),
      "cbtool anchor's row for one picture (a path, or an array of levels, whose 8-bit grey is\n"
      "taken as the levels shown in 8 bits), codec and quality, and the coded file as 'file'.");
}

// SSIM and MS-SSIM of two 8-bit grey pictures.
void BindSimilarity(py::module_& m) {
  // Shared by ssim and ms_ssim. Both lambdas capture it by copy, because this local is gone when
  // BindSimilarity returns while the bound functions live on.
  const auto measure = [](const py::object& a, const py::object& b) {
    const auto x = Typed<std::uint8_t>(a, "a", "uint8"), y = Typed<std::uint8_t>(b, "b", "uint8");
    if (x.ndim() != 2 || x.shape(0) < 1 || x.shape(1) < 1)
      BadValue("a must have the shape (H, W), neither 0");
    // Compared with a's shape, which was just found to have no side of 0, so b needs no such test
    // of its own.
    if (y.ndim() != 2 || y.shape(0) != x.shape(0) || y.shape(1) != x.shape(1))
      BadValue("b must have a's shape");
    // The spans point into the arrays without a copy. x and y are declared before the release
    // guard, so they outlive the measuring and are dropped with the GIL held.
    const std::span<const std::uint8_t> pa(x.data(), static_cast<std::size_t>(x.size())),
        pb(y.data(), static_cast<std::size_t>(y.size()));
    const int width = static_cast<int>(x.shape(1)), height = static_cast<int>(x.shape(0));
    py::gil_scoped_release release;
    // Returns both figures together, and each bound function picks one; calling ssim and then
    // ms_ssim measures twice.
    return MeasureSimilarity(pa, pb, width, height);
  };
  m.def(
      "ssim",
      [measure](const py::object& a, const py::object& b) { return Figure(measure(a, b).ssim); },
      py::arg("a"), py::arg("b"),
      "SSIM of two (H, W) uint8 pictures of 8-bit grey, as eval gives it (None when a side is\n"
      "below 11 pixels).");
  m.def(
      "ms_ssim",
      [measure](const py::object& a, const py::object& b) { return Figure(measure(a, b).ms_ssim); },
      py::arg("a"), py::arg("b"),
      "MS-SSIM of two (H, W) uint8 pictures of 8-bit grey, as eval gives it (None when a side\n"
      "is below 11 pixels).");
}

// The Bjontegaard figures of two curves of (rate, quality) points.
void BindBjontegaard(py::module_& m) {
  // Computes both Bjontegaard figures in one call; bd_rate and bd_psnr each take one of them.
  const auto figures = [](const py::object& anchor, const py::object& test,
                          const std::string& method) {
    // The names are held to these two here, so the choice below can treat whatever is not "cubic"
    // as pchip.
    if (method != "pchip" && method != "cubic") BadValue("method must be \"pchip\" or \"cubic\"");
    const auto curve = [](const py::object& points) {
      // Unlike Typed, this converts: a list of tuples or an array of another number type becomes
      // doubles.
      const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
      // ensure gives an empty handle for what it cannot convert, so that is tested before ndim is
      // asked.
      if (!a || a.ndim() != 2 || a.shape(1) != 2)
        BadValue("a curve is a list of (rate, quality) points");
      std::vector<RatePoint> out;
      // Column 0 is the rate and column 1 the quality; swapped columns would go unnoticed here.
      for (py::ssize_t i = 0; i < a.shape(0); ++i) out.push_back({a.at(i, 0), a.at(i, 1)});
      return out;
    };
    // The order matters: the first curve is the reference, the second the one judged against it.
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

// Runs when Python imports the module. A new Bind function adds nothing to Python until it is
// called in the list below.
PYBIND11_MODULE(cbgen, m) {
  m.doc() =
      "cbgen's trainer, codebook file and measures on numpy arrays.\n\n"
      "Errors, the same from every function, as \"WHAT: reason\": OSError when a file\n"
      "cannot be opened, read or written; ValueError for damaged input (a torn, foreign\n"
      "or corrupt picture, codebook or stream), a bad argument (a stream of another\n"
      "codebook, an index past N, a quality a codec has not) or a value past a limit\n"
      "(named); MemoryError when there is no memory for it; TypeError for an argument\n"
      "of another type; cbgen.TableFull when the training's table fills up.";
  m.attr("__version__") = CBGEN_VERSION;
  BindErrors(m);
  BindReadCodebook(m);
  BindWriteCodebook(m);
  BindGreyLevels(m);
  BindLevels(m);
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
  BindAnchor(m);
  BindSimilarity(m);
  BindBjontegaard(m);
}
