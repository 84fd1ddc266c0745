// fenwrack._fenwrack: libfenwrack's conversion for Python, over the buffer
// protocol, with the GIL released while a conversion runs.
//
// Written to the stable ABI of Python 3.11, where the buffer protocol joined
// it, but for one call: on the full API a conversion writes into its bytes
// object and then shrinks it (_PyBytes_Resize).  The stable ABI cannot shrink
// a bytes object, so a build with Py_LIMITED_API converts into a buffer of
// its own and copies the text into a new bytes object, with the GIL held:
// one wheel for every Python from 3.11 on, but threads then scale about half
// as well (see the README).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fenwrack.h"
#ifdef FENWRACK_HAVE_WARC
#include "wet.h"
#endif

namespace {

// Below this many input bytes a conversion keeps the GIL: releasing and
// taking it back costs about as much as converting that many bytes.
constexpr Py_ssize_t gil_min_size = 4096;

#ifdef Py_LIMITED_API
// Conversions of up to this many output bytes use a buffer on the stack.
constexpr std::size_t stack_output_size = 8192;
#endif

struct mode_name {
    const char *name;
    int mode;
};

constexpr mode_name mode_names[] = {{"ansi", FENWRACK_ANSI}, {"ascii", FENWRACK_ASCII}, {"utf8", FENWRACK_UTF8}};

// The library's mode for a name ("ansi" when name is null), with the
// reader-text flag or-ed in; -1 with an exception set for anything else.
int parse_mode(PyObject *name, int reader_text)
{
    int mode = FENWRACK_ANSI;
    if (name != nullptr) {
        mode = -1;
        for (const mode_name &m : mode_names)
            if (PyUnicode_CompareWithASCIIString(name, m.name) == 0)
                mode = m.mode;
        if (mode < 0) {
            PyErr_Format(PyExc_ValueError, "unknown mode %R: the modes are 'ansi', 'ascii' and 'utf8'", name);
            return -1;
        }
    }
    if (reader_text)
        mode |= FENWRACK_READER_TEXT;
    return mode;
}

// A bytes-like object's bytes in C order: its own memory when it is
// contiguous, else a copy.
struct input_bytes {
    Py_buffer view;
    unsigned char *copy;
    const unsigned char *bytes;
    std::size_t size;
};

void raise_type_name(PyObject *error, const char *format, PyObject *object)
{
    PyObject *name = PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(object)), "__name__");
    if (name != nullptr) {
        PyErr_Format(error, format, name);
        Py_DECREF(name);
    }
}

bool get_input(PyObject *data, input_bytes *in, const char *function)
{
    if (PyUnicode_Check(data)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() takes bytes, not str: encode the text first, for example text.encode('utf-8')",
                     function);
        return false;
    }
    if (PyObject_GetBuffer(data, &in->view, PyBUF_FULL_RO) < 0) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_type_name(PyExc_TypeError, "a bytes-like object is required, not '%S'", data);
        }
        return false;
    }
    in->copy = nullptr;
    in->size = static_cast<std::size_t>(in->view.len);
    in->bytes = static_cast<const unsigned char *>(in->view.buf);
    if (!PyBuffer_IsContiguous(&in->view, 'C')) {
        in->copy = static_cast<unsigned char *>(std::malloc(in->size == 0 ? 1 : in->size));
        if (in->copy == nullptr || PyBuffer_ToContiguous(in->copy, &in->view, in->view.len, 'C') < 0) {
            if (in->copy == nullptr)
                PyErr_NoMemory();
            std::free(in->copy);
            PyBuffer_Release(&in->view);
            return false;
        }
        in->bytes = in->copy;
    }
    return true;
}

void release_input(input_bytes *in)
{
    std::free(in->copy);
    PyBuffer_Release(&in->view);
}

// Where a conversion's text goes: the bytes object itself on the full API,
// else a buffer of the module's own (on the stack when small).
struct output_buffer {
#ifdef Py_LIMITED_API
    unsigned char small[stack_output_size];
#else
    PyObject *result;
#endif
    unsigned char *bytes;
    std::size_t cap;
};

bool get_output(output_buffer *out, std::size_t input_size)
{
    out->cap = fenwrack_bound(input_size);
    if (out->cap == FENWRACK_ERROR || out->cap > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "input too large");
        return false;
    }
#ifdef Py_LIMITED_API
    out->bytes = out->small;
    if (out->cap > sizeof out->small) {
        out->bytes = static_cast<unsigned char *>(std::malloc(out->cap));
        if (out->bytes == nullptr) {
            PyErr_NoMemory();
            return false;
        }
    }
#else
    out->result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(out->cap));
    if (out->result == nullptr)
        return false;
    out->bytes = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out->result));
#endif
    return true;
}

void discard_output(output_buffer *out)
{
#ifdef Py_LIMITED_API
    if (out->bytes != out->small)
        std::free(out->bytes);
#else
    Py_DECREF(out->result);
#endif
}

// The text as a bytes object, or null with an exception when the library
// refused the conversion (made is FENWRACK_ERROR).
PyObject *output_to_bytes(output_buffer *out, std::size_t made)
{
    if (made == FENWRACK_ERROR) {
        discard_output(out);
        PyErr_SetString(PyExc_SystemError, "libfenwrack rejected a conversion");
        return nullptr;
    }
#ifdef Py_LIMITED_API
    PyObject *result =
        PyBytes_FromStringAndSize(reinterpret_cast<const char *>(out->bytes), static_cast<Py_ssize_t>(made));
    discard_output(out);
    return result;
#else
    if (_PyBytes_Resize(&out->result, static_cast<Py_ssize_t>(made)) < 0)
        return nullptr;
    return out->result;
#endif
}

std::size_t convert_bytes(int mode, const input_bytes *in, unsigned char *out, std::size_t cap)
{
    if (in->size < static_cast<std::size_t>(gil_min_size))
        return fenwrack_convert(mode, in->bytes, in->size, out, cap);
    std::size_t made;
    Py_BEGIN_ALLOW_THREADS
    made = fenwrack_convert(mode, in->bytes, in->size, out, cap);
    Py_END_ALLOW_THREADS
    return made;
}

template <typename Function>
PyCFunction as_method(Function f)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyObject *convert(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"data", "mode", "reader_text", nullptr};
    PyObject *data;
    PyObject *name = nullptr;
    int reader_text = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|U$p:convert", const_cast<char **>(keywords), &data, &name,
                                     &reader_text))
        return nullptr;
    int mode = parse_mode(name, reader_text);
    input_bytes in;
    if (mode < 0 || !get_input(data, &in, "convert"))
        return nullptr;
    output_buffer out;
    if (!get_output(&out, in.size)) {
        release_input(&in);
        return nullptr;
    }
    std::size_t made = convert_bytes(mode, &in, out.bytes, out.cap);
    release_input(&in);
    return output_to_bytes(&out, made);
}

bool overlaps(const void *a, std::size_t a_size, const void *b, std::size_t b_size)
{
    auto a_start = reinterpret_cast<std::uintptr_t>(a);
    auto b_start = reinterpret_cast<std::uintptr_t>(b);
    return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

PyObject *convert_into(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"data", "out", "mode", "reader_text", nullptr};
    PyObject *data;
    PyObject *out_object;
    PyObject *name = nullptr;
    int reader_text = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|U$p:convert_into", const_cast<char **>(keywords), &data,
                                     &out_object, &name, &reader_text))
        return nullptr;
    int mode = parse_mode(name, reader_text);
    input_bytes in;
    if (mode < 0 || !get_input(data, &in, "convert_into"))
        return nullptr;
    Py_buffer out;
    if (PyObject_GetBuffer(out_object, &out, PyBUF_WRITABLE) < 0) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_BufferError)) {
            PyErr_Clear();
            raise_type_name(PyExc_TypeError,
                            "convert_into() writes into a writable, contiguous buffer such as a bytearray, "
                            "not '%S'",
                            out_object);
        }
        release_input(&in);
        return nullptr;
    }
    std::size_t cap = static_cast<std::size_t>(out.len);
    std::size_t needed = fenwrack_bound(in.size);
    PyObject *result = nullptr;
    if (needed == FENWRACK_ERROR)
        PyErr_SetString(PyExc_OverflowError, "input too large");
    else if (cap < needed)
        PyErr_Format(PyExc_ValueError,
                     "out holds %zu bytes; converting %zu bytes needs %zu (fenwrack.bound(%zu))", cap, in.size,
                     needed, in.size);
    else if (in.copy == nullptr && overlaps(in.bytes, in.size, out.buf, cap))
        PyErr_SetString(PyExc_ValueError, "out shares memory with data");
    else {
        std::size_t made = convert_bytes(mode, &in, static_cast<unsigned char *>(out.buf), cap);
        if (made == FENWRACK_ERROR)
            PyErr_SetString(PyExc_SystemError, "libfenwrack rejected a conversion");
        else
            result = PyLong_FromSize_t(made);
    }
    PyBuffer_Release(&out);
    release_input(&in);
    return result;
}

PyObject *bound(PyObject *, PyObject *arg)
{
    Py_ssize_t n = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "bound() of a negative size");
        return nullptr;
    }
    std::size_t b = fenwrack_bound(static_cast<std::size_t>(n));
    if (b == FENWRACK_ERROR) {
        PyErr_SetString(PyExc_OverflowError, "bound() of a size too large");
        return nullptr;
    }
    return PyLong_FromSize_t(b);
}

// A stream's conversion.  The lock keeps two threads from feeding one state
// at once; a thread that finds it taken waits with the GIL released.
struct converter {
    PyObject_HEAD
    PyThread_type_lock lock;
    bool finished;
    fenwrack_state state;
};

converter *as_converter(PyObject *self)
{
    return reinterpret_cast<converter *>(self);
}

void lock_converter(converter *c)
{
    if (!PyThread_acquire_lock(c->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(c->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

PyObject *converter_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"mode", "reader_text", nullptr};
    PyObject *name = nullptr;
    int reader_text = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|U$p:Converter", const_cast<char **>(keywords), &name,
                                     &reader_text))
        return nullptr;
    int mode = parse_mode(name, reader_text);
    if (mode < 0)
        return nullptr;
    PyObject *self = PyType_GenericAlloc(type, 0);
    if (self == nullptr)
        return nullptr;
    converter *c = as_converter(self);
    c->finished = false;
    c->lock = PyThread_allocate_lock();
    if (c->lock == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    if (fenwrack_init(&c->state, mode) != 0) {
        Py_DECREF(self);
        PyErr_SetString(PyExc_SystemError, "libfenwrack rejected a mode");
        return nullptr;
    }
    return self;
}

void converter_dealloc(PyObject *self)
{
    converter *c = as_converter(self);
    if (c->lock != nullptr)
        PyThread_free_lock(c->lock);
    PyTypeObject *type = Py_TYPE(self);
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);
}

PyObject *converter_feed(PyObject *self, PyObject *data)
{
    converter *c = as_converter(self);
    input_bytes in;
    if (!get_input(data, &in, "feed"))
        return nullptr;
    output_buffer out;
    if (!get_output(&out, in.size)) {
        release_input(&in);
        return nullptr;
    }
    lock_converter(c);
    bool finished = c->finished;
    std::size_t made = 0;
    if (!finished && in.size < static_cast<std::size_t>(gil_min_size)) {
        made = fenwrack_feed(&c->state, in.bytes, in.size, out.bytes, out.cap);
    } else if (!finished) {
        Py_BEGIN_ALLOW_THREADS
        made = fenwrack_feed(&c->state, in.bytes, in.size, out.bytes, out.cap);
        Py_END_ALLOW_THREADS
    }
    PyThread_release_lock(c->lock);
    release_input(&in);
    if (finished) {
        discard_output(&out);
        PyErr_SetString(PyExc_ValueError, "feed() after finish(): the stream has ended; start a new Converter");
        return nullptr;
    }
    return output_to_bytes(&out, made);
}

PyObject *converter_finish(PyObject *self, PyObject *)
{
    converter *c = as_converter(self);
    output_buffer out;
    if (!get_output(&out, 0))
        return nullptr;
    lock_converter(c);
    bool finished = c->finished;
    std::size_t made = 0;
    if (!finished) {
        made = fenwrack_finish(&c->state, out.bytes, out.cap);
        c->finished = true;
    }
    PyThread_release_lock(c->lock);
    if (finished) {
        discard_output(&out);
        PyErr_SetString(PyExc_ValueError, "finish() called twice: the stream has ended already");
        return nullptr;
    }
    return output_to_bytes(&out, made);
}

PyMethodDef converter_methods[] = {
    {"feed", converter_feed, METH_O,
     "feed($self, data, /)\n--\n\n"
     "Convert the next piece of the stream and return its text.\n\n"
     "data is any bytes-like object.  A reference cut by the end of the piece\n"
     "is held back until the next piece or finish() completes it, so the\n"
     "pieces' texts joined are exactly convert() of the pieces joined.\n"
     "Raises ValueError after finish()."},
    {"finish", converter_finish, METH_NOARGS,
     "finish($self, /)\n--\n\n"
     "End the stream: return what a reference still being collected holds.\n\n"
     "The converter takes no more input afterwards."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot converter_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(converter_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(converter_dealloc)},
    {Py_tp_methods, converter_methods},
    {Py_tp_doc, const_cast<char *>(
                    "Converter(mode='ansi', *, reader_text=False)\n--\n\n"
                    "A conversion of a stream that arrives in pieces.\n\n"
                    "feed() each piece in turn and write out what it returns, then call\n"
                    "finish() once.  Any split of the input gives the bytes of one\n"
                    "convert() of the whole.  Threads may share a converter (a lock keeps\n"
                    "their calls apart), though only one order of the pieces makes sense.")},
    {0, nullptr},
};

PyType_Spec converter_spec = {"fenwrack.Converter", sizeof(converter), 0, Py_TPFLAGS_DEFAULT, converter_slots};

#ifdef FENWRACK_HAVE_WARC
// The module's own state: its exception for a broken WARC file.
struct module_state {
    PyObject *warc_error;
};

module_state *state_of(PyObject *module)
{
    return static_cast<module_state *>(PyModule_GetState(module));
}

// A report's counts as a dict, the skip reasons as a dict of their own.
PyObject *counts_of(const wet_report &report)
{
    PyObject *skipped = PyDict_New();
    PyObject *counts = skipped == nullptr ? nullptr : PyDict_New();
    bool ok = counts != nullptr;
    for (int reason = 0; ok && reason < WET_SKIP_REASONS; ++reason) {
        PyObject *n = PyLong_FromUnsignedLongLong(report.skipped[reason]);
        ok = n != nullptr && PyDict_SetItemString(skipped, wet_skip_reason_name(reason), n) == 0;
        Py_XDECREF(n);
    }
    const struct {
        const char *name;
        std::uint64_t value;
    } totals[] = {{"records", report.records},         {"converted", report.converted},
                  {"broken", report.broken},           {"input_bytes", report.input_bytes},
                  {"output_bytes", report.output_bytes}};
    for (const auto &total : totals) {
        PyObject *n = ok ? PyLong_FromUnsignedLongLong(total.value) : nullptr;
        ok = n != nullptr && PyDict_SetItemString(counts, total.name, n) == 0;
        Py_XDECREF(n);
    }
    ok = ok && PyDict_SetItemString(counts, "skipped", skipped) == 0;
    Py_XDECREF(skipped);
    if (!ok) {
        Py_XDECREF(counts);
        return nullptr;
    }
    return counts;
}

bool ends_with(const char *text, const char *suffix)
{
    std::size_t n = std::strlen(text), k = std::strlen(suffix);
    return n >= k && std::strcmp(text + n - k, suffix) == 0;
}

PyObject *warc_to_wet(PyObject *module, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"src", "dst", "mode", "keep_scripts", nullptr};
    PyObject *src = nullptr;
    PyObject *dst = nullptr;
    PyObject *name = nullptr;
    int keep_scripts = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&|U$p:warc_to_wet", const_cast<char **>(keywords),
                                     PyUnicode_FSConverter, &src, PyUnicode_FSConverter, &dst, &name,
                                     &keep_scripts)) {
        Py_XDECREF(src);
        return nullptr;
    }
    int mode = FENWRACK_UTF8;
    if (name != nullptr)
        mode = parse_mode(name, 0);
    PyObject *result = nullptr;
    if (mode >= 0) {
        const char *source = PyBytes_AsString(src);
        const char *target = PyBytes_AsString(dst);
        // The output is gzipped record by record when its name ends in .gz,
        // as fenwrack-warc does it.
        wet_options options = {mode, keep_scripts, ends_with(target, ".gz") ? 1 : 0, nullptr, nullptr, nullptr, 0, nullptr};
        wet_report report;
        int status;
        Py_BEGIN_ALLOW_THREADS
        status = wet_convert_paths(&options, &source, 1, target, &report);
        Py_END_ALLOW_THREADS
        PyObject *counts = counts_of(report);
        if (counts != nullptr && status == WET_OK) {
            result = counts;
        } else if (counts != nullptr) {
            PyObject *type = status == WET_BROKEN_INPUT ? state_of(module)->warc_error
                             : status == WET_IO_ERROR  ? PyExc_OSError
                                                       : PyExc_ValueError;
            PyObject *error = PyObject_CallFunction(type, "s", report.message);
            if (error != nullptr && PyObject_SetAttrString(error, "counts", counts) == 0)
                PyErr_SetObject(type, error);
            Py_XDECREF(error);
            Py_DECREF(counts);
        }
    }
    Py_DECREF(src);
    Py_DECREF(dst);
    return result;
}
#endif

PyMethodDef module_methods[] = {
    {"convert", as_method(convert), METH_VARARGS | METH_KEYWORDS,
     "convert($module, /, data, mode='ansi', *, reader_text=False)\n--\n\n"
     "Convert HTML to plain text and return the text as bytes.\n\n"
     "data is any bytes-like object: bytes, bytearray, memoryview, mmap,\n"
     "array or a NumPy array (one that is not contiguous is copied first).\n"
     "mode is 'ansi' (ISO 8859-1 bytes), 'ascii' (code page 437 bytes) or\n"
     "'utf8' (UTF-8, every HTML reference).  reader_text=True also drops\n"
     "script and style bodies and runs comments to the next '-->'.  The GIL is released while\n"
     "the conversion runs, except for inputs under GIL_MINSIZE bytes."},
    {"convert_into", as_method(convert_into), METH_VARARGS | METH_KEYWORDS,
     "convert_into($module, /, data, out, mode='ansi', *, reader_text=False)\n--\n\n"
     "Convert data as convert() does into the writable buffer out.\n\n"
     "Returns the number of bytes written at the start of out.  out must\n"
     "hold at least bound(len(data)) bytes (else ValueError, naming that\n"
     "size), must not share memory with data, and can be reused from call\n"
     "to call."},
    {"bound", bound, METH_O,
     "bound($module, n, /)\n--\n\n"
     "The size of out that convert_into() needs for n bytes of input.\n\n"
     "It is also the most that Converter.feed() can return for a piece of n\n"
     "bytes."},
#ifdef FENWRACK_HAVE_WARC
    {"warc_to_wet", as_method(warc_to_wet), METH_VARARGS | METH_KEYWORDS,
     "warc_to_wet($module, /, src, dst, mode='utf8', *, keep_scripts=False)\n--\n\n"
     "Convert the WARC file src to the WET file dst, as fenwrack-warc does.\n\n"
     "Writes exactly the bytes of `fenwrack-warc src -o dst` (with\n"
     "--mode and --keep-scripts as given): a warcinfo record, then a\n"
     "conversion record for each HTML response; dst is gzipped record by\n"
     "record when its name ends in .gz.  src may be plain WARC, gzipped\n"
     "per record or gzipped whole.  Returns the counts as a dict: records,\n"
     "converted, skipped (a dict by reason), broken, input_bytes and\n"
     "output_bytes.  A file that is not well-formed WARC raises WarcError\n"
     "(\"FILE: offset N: what\"), after every record before the fault was\n"
     "written; a file that cannot be read or written raises OSError.  Both\n"
     "have the counts as .counts.  The GIL is released while it runs."},
#endif
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *module)
{
#ifdef FENWRACK_HAVE_WARC
    PyObject *warc_error = PyErr_NewExceptionWithDoc(
        "fenwrack.WarcError",
        "A WARC file that is not well-formed: the message names the file and the\n"
        "byte offset of the fault; .counts holds the counts up to it.",
        PyExc_ValueError, nullptr);
    if (warc_error == nullptr)
        return -1;
    state_of(module)->warc_error = warc_error;
    Py_INCREF(warc_error);
    if (PyModule_AddObject(module, "WarcError", warc_error) < 0) {
        Py_DECREF(warc_error);
        return -1;
    }
#endif
    PyObject *type = PyType_FromSpec(&converter_spec);
    if (type == nullptr)
        return -1;
    if (PyModule_AddObject(module, "Converter", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    if (PyModule_AddStringConstant(module, "__version__", fenwrack_version()) < 0 ||
        PyModule_AddIntConstant(module, "GIL_MINSIZE", gil_min_size) < 0)
        return -1;
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
};

#ifdef FENWRACK_HAVE_WARC
int module_traverse(PyObject *module, visitproc visit, void *arg)
{
    Py_VISIT(state_of(module)->warc_error);
    return 0;
}

int module_clear(PyObject *module)
{
    Py_CLEAR(state_of(module)->warc_error);
    return 0;
}

void module_free(void *module)
{
    module_clear(static_cast<PyObject *>(module));
}
#endif

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "fenwrack._fenwrack",
    "libfenwrack's conversion of HTML to plain text; see the package fenwrack.",
#ifdef FENWRACK_HAVE_WARC
    sizeof(module_state),
    module_methods,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
#else
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
#endif
};

} // namespace

PyMODINIT_FUNC PyInit__fenwrack(void)
{
    return PyModuleDef_Init(&module_def);
}
