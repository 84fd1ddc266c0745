// fenwrack._fenwrack: libfenwrack's conversion for Python, over the buffer
// protocol, with the GIL released where that pays: for one long page, and
// once for a whole list of pages (convert_many), which can also be spread
// over native threads of the module's own (pool.h).
//
// Written to the stable ABI of Python 3.11, where the buffer protocol joined
// it, but for one call: on the full API a conversion writes into its bytes
// object and then shrinks it (_PyBytes_Resize).  The stable ABI cannot shrink
// a bytes object, so a build with Py_LIMITED_API converts into a buffer of
// its own and copies the text into a new bytes object, with the GIL held:
// one wheel for every Python from 3.11 on, but threads then scale about half
// as well (see bench/README.md, "Python").
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "conversion.h"
#include "fenwrack.h"
#include "pool.h"
#include "wet.h"

namespace {

// Whether convert(), convert_into() and feed() release the GIL: for at
// least gil_min_size bytes of input for each other Python thread.  Where
// other threads wait for the GIL, each release wakes one of them and each
// return waits for it back, and with more threads waiting, for longer; a
// shorter page converts faster than that (bench/README.md, "Threads").  From
// gil_max_size bytes on (pool.h) the GIL is released whatever the threads.
constexpr std::size_t gil_min_size = 32768;

#ifdef Py_LIMITED_API
// Conversions of up to this many output bytes use a buffer on the stack.
constexpr std::size_t stack_output_size = 8192;
#endif

// The library's mode for a name ("ansi" when name is null), with the
// reader-text flag or-ed in; -1 with an exception set for anything else.
int parse_mode(PyObject *name, int reader_text)
{
    int mode = FENWRACK_ANSI;
    if (name != nullptr) {
        mode = -1;
        for (int m : {FENWRACK_ASCII, FENWRACK_ANSI, FENWRACK_UTF8})
            if (PyUnicode_CompareWithASCIIString(name, wet_mode_name(m)) == 0)
                mode = m;
        if (mode < 0) {
            PyErr_Format(PyExc_ValueError, "unknown mode %R: the modes are 'ansi', 'ascii' and 'utf8'", name);
            return -1;
        }
    }
    if (reader_text)
        mode |= FENWRACK_READER_TEXT;
    return mode;
}

// The arguments that say how a call converts, after the call's own: the
// mode, positional or not, then reader_text, by keyword only; any
// keyword-only arguments of the call's own follow.  A call lists
// CONVERSION_KEYWORDS among its keywords, puts CONVERSION_FORMAT in its
// format and CONVERSION_TARGETS(arguments) among its targets, and gives the
// arguments to parse_conversion.
#define CONVERSION_KEYWORDS "mode", "reader_text", "main_content"
#define CONVERSION_FORMAT "|U$pp"
#define CONVERSION_TARGETS(arguments) &(arguments).mode_name, &(arguments).reader_text, &(arguments).main_content

struct conversion_arguments {
    PyObject *mode_name = nullptr;
    int reader_text = 0;
    int main_content = 0;
};

// The conversion that the arguments ask for, or false with ValueError.
// Main content is UTF-8 text, chosen from reader text: its mode is "utf8"
// (or left out).
bool parse_conversion(const conversion_arguments &arguments, conversion *how)
{
    how->main_content = arguments.main_content != 0;
    if (how->main_content) {
        how->mode = FENWRACK_UTF8;
        if (arguments.reader_text) {
            PyErr_SetString(PyExc_ValueError,
                            "main_content=True and reader_text=True are exclusive: main content is chosen from "
                            "reader text");
            return false;
        }
        if (arguments.mode_name != nullptr && PyUnicode_CompareWithASCIIString(arguments.mode_name, "utf8") != 0) {
            PyErr_Format(PyExc_ValueError, "main_content=True gives UTF-8 text: its mode is 'utf8', not %R",
                         arguments.mode_name);
            return false;
        }
        return true;
    }
    how->mode = parse_mode(arguments.mode_name, arguments.reader_text);
    return how->mode >= 0;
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

// Room for cap bytes of text (the bound of the input, FENWRACK_ERROR when
// it has none).
bool get_output(output_buffer *out, std::size_t cap)
{
    out->cap = cap;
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

// threading._active, the threads that the threading module runs, main and
// foreign threads that called threading.current_thread() included.  Read
// as a dict's size, since calling threading.active_count() runs Python code,
// which may raise.
PyObject *active_threads;

bool worth_releasing(std::size_t size)
{
    if (size < gil_min_size)
        return false;
    if (size >= gil_max_size)
        return true;
    Py_ssize_t threads = active_threads != nullptr ? PyDict_Size(active_threads) : 2;
    std::size_t others = threads > 2 ? static_cast<std::size_t>(threads - 1) : 1;
    return size / others >= gil_min_size;
}

std::size_t convert_bytes(const conversion &how, const input_bytes *in, unsigned char *out, std::size_t cap)
{
    if (!worth_releasing(in->size))
        return convert_page(how, in->bytes, in->size, out, cap);
    std::size_t made;
    Py_BEGIN_ALLOW_THREADS
    made = convert_page(how, in->bytes, in->size, out, cap);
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
    static const char *keywords[] = {"data", CONVERSION_KEYWORDS, nullptr};
    PyObject *data;
    conversion_arguments chosen;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O" CONVERSION_FORMAT ":convert", const_cast<char **>(keywords),
                                     &data, CONVERSION_TARGETS(chosen)))
        return nullptr;
    conversion how;
    input_bytes in;
    if (!parse_conversion(chosen, &how) || !get_input(data, &in, "convert"))
        return nullptr;
    output_buffer out;
    if (!get_output(&out, conversion_bound(how, in.size))) {
        release_input(&in);
        return nullptr;
    }
    std::size_t made = convert_bytes(how, &in, out.bytes, out.cap);
    release_input(&in);
    return output_to_bytes(&out, made);
}

bool overlaps(const void *a, std::size_t a_size, const void *b, std::size_t b_size)
{
    auto a_start = reinterpret_cast<std::uintptr_t>(a);
    auto b_start = reinterpret_cast<std::uintptr_t>(b);
    return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

// convert_into()'s out, which must be writable and contiguous.  Asked for
// with its strides, so that every exporter gives it and the module tells
// what is wrong with it alike: NumPy refuses a plain request for a strided
// array with ValueError, a memoryview with BufferError.
bool get_output_buffer(PyObject *object, Py_buffer *out)
{
    const char *problem = nullptr;
    if (PyObject_GetBuffer(object, out, PyBUF_STRIDED) == 0) {
        if (PyBuffer_IsContiguous(out, 'C'))
            return true;
        PyBuffer_Release(out);
        problem = "convert_into() writes into a writable, contiguous buffer such as a bytearray; this '%S' is "
                  "not contiguous";
    } else if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_BufferError) ||
               PyErr_ExceptionMatches(PyExc_ValueError)) {
        // Read-only, or not a buffer at all; a closed mmap keeps its own error.
        Py_buffer probe;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (PyObject_GetBuffer(object, &probe, PyBUF_STRIDED_RO) == 0) {
            PyBuffer_Release(&probe);
            problem = "convert_into() writes into a writable, contiguous buffer such as a bytearray; this '%S' is "
                      "read-only";
        } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            problem = "convert_into() writes into a writable, contiguous buffer such as a bytearray, not '%S'";
        }
        if (problem != nullptr) {
            PyErr_Clear();
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
        } else {
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        }
    }
    if (problem != nullptr)
        raise_type_name(PyExc_TypeError, problem, object);
    return false;
}

PyObject *convert_into(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"data", "out", CONVERSION_KEYWORDS, nullptr};
    PyObject *data;
    PyObject *out_object;
    conversion_arguments chosen;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO" CONVERSION_FORMAT ":convert_into",
                                     const_cast<char **>(keywords), &data, &out_object, CONVERSION_TARGETS(chosen)))
        return nullptr;
    conversion how;
    input_bytes in;
    if (!parse_conversion(chosen, &how) || !get_input(data, &in, "convert_into"))
        return nullptr;
    Py_buffer out;
    if (!get_output_buffer(out_object, &out)) {
        release_input(&in);
        return nullptr;
    }
    std::size_t cap = static_cast<std::size_t>(out.len);
    std::size_t needed = conversion_bound(how, in.size);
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
        std::size_t made = convert_bytes(how, &in, static_cast<unsigned char *>(out.buf), cap);
        if (made == FENWRACK_ERROR)
            PyErr_SetString(PyExc_SystemError, "libfenwrack rejected a conversion");
        else
            result = PyLong_FromSize_t(made);
    }
    PyBuffer_Release(&out);
    release_input(&in);
    return result;
}

// Why an item of pages is not a page: TypeError naming its index.
void raise_bad_page(PyObject *item, Py_ssize_t index)
{
    if (PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError,
                     "convert_many(): item %zd is str, not bytes: encode the text first, for example "
                     "text.encode('utf-8')",
                     index);
        return;
    }
    PyObject *name = PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(item)), "__name__");
    if (name != nullptr) {
        PyErr_Format(PyExc_TypeError, "convert_many(): item %zd is '%S', not a bytes-like object", index, name);
        Py_DECREF(name);
    }
}

// A convert_many() call's pages: each one's buffer, and its part in the
// batch.
struct page_list {
    input_bytes *inputs;
    pool_page *pages;
};

void release_pages(page_list *list, Py_ssize_t count)
{
    for (Py_ssize_t i = 0; i < count; ++i)
        release_input(&list->inputs[i]);
    PyMem_Free(list->inputs);
    PyMem_Free(list->pages);
}

// Every page's bytes and the room for its text, or false with TypeError
// (naming the item) or the buffer's own error; *total_cap is the sum of
// that room.
bool get_pages(PyObject *items, Py_ssize_t count, const conversion &how, page_list *list, std::size_t *total_cap)
{
    auto n = static_cast<std::size_t>(count ? count : 1);
    list->inputs = static_cast<input_bytes *>(PyMem_Malloc(n * sizeof(input_bytes)));
    list->pages = static_cast<pool_page *>(PyMem_Malloc(n * sizeof(pool_page)));
    if (list->inputs == nullptr || list->pages == nullptr) {
        release_pages(list, 0);
        PyErr_NoMemory();
        return false;
    }
    *total_cap = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PyList_GetItem(items, i);
        input_bytes *in = &list->inputs[i];
        bool ok = !PyUnicode_Check(item) && PyObject_CheckBuffer(item);
        if (!ok)
            raise_bad_page(item, i);
        else
            ok = get_input(item, in, "convert_many");
        if (ok) {
            std::size_t cap = conversion_bound(how, in->size);
            *total_cap += cap;
            list->pages[i] = {in->bytes, in->size, nullptr, cap};
            ok = cap != FENWRACK_ERROR && *total_cap >= cap &&
                 *total_cap <= static_cast<std::size_t>(PY_SSIZE_T_MAX);
            if (!ok) {
                PyErr_SetString(PyExc_OverflowError, "convert_many(): the pages' texts could be too large");
                release_input(in);
            }
        }
        if (!ok) {
            release_pages(list, i);
            return false;
        }
    }
    return true;
}

// convert_many()'s side of its batch.  Each page's text is made in a bytes
// object of its bound, put in the result list at the page's index and
// shrunk to the text once the page is converted; on the stable ABI, in the
// page's share of one area, and then copied into a bytes object.
struct page_texts final : batch_caller {
    PyObject *result;
    pool_page *pages;
    unsigned char *area_next;
    PyThreadState *thread = nullptr;

    page_texts(PyObject *result_list, pool_page *batch_pages, unsigned char *area)
        : result(result_list), pages(batch_pages), area_next(area)
    {
    }

    bool prepare(std::size_t i) override
    {
#ifdef Py_LIMITED_API
        pages[i].out = area_next;
        area_next += pages[i].cap;
        return true;
#else
        PyObject *text = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(pages[i].cap));
        if (text == nullptr)
            return false;
        PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), text);
        pages[i].out = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(text));
        return true;
#endif
    }

    bool finish(std::size_t i, std::size_t made) override
    {
        if (made == FENWRACK_ERROR) {
            PyErr_SetString(PyExc_SystemError, "libfenwrack rejected a conversion");
            return false;
        }
        auto slot = static_cast<Py_ssize_t>(i);
#ifdef Py_LIMITED_API
        PyObject *text = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(pages[i].out),
                                                   static_cast<Py_ssize_t>(made));
        return text != nullptr && PyList_SetItem(result, slot, text) == 0;
#else
        PyObject *text = PyList_GET_ITEM(result, slot);
        PyList_SET_ITEM(result, slot, nullptr);
        if (_PyBytes_Resize(&text, static_cast<Py_ssize_t>(made)) < 0)
            return false;
        PyList_SET_ITEM(result, slot, text);
        return true;
#endif
    }

    void release() override
    {
        thread = PyEval_SaveThread();
    }

    void reacquire() override
    {
        PyEval_RestoreThread(thread);
    }
};

// convert_many(): the pages checked and their room counted with the GIL
// held, then the batch (see pool.h).
PyObject *convert_many(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"pages", CONVERSION_KEYWORDS, "threads", nullptr};
    PyObject *pages;
    conversion_arguments chosen;
    Py_ssize_t threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O" CONVERSION_FORMAT "n:convert_many",
                                     const_cast<char **>(keywords), &pages, CONVERSION_TARGETS(chosen), &threads))
        return nullptr;
    conversion how;
    if (!parse_conversion(chosen, &how))
        return nullptr;
    if (threads < 0) {
        PyErr_SetString(PyExc_ValueError, "convert_many(): threads must be 0 (one per CPU) or more");
        return nullptr;
    }
    if (PyUnicode_Check(pages) || PyObject_CheckBuffer(pages)) {
        raise_type_name(PyExc_TypeError,
                        "convert_many() takes a list of pages, not one '%S': use convert() for one page, "
                        "or pass [page]",
                        pages);
        return nullptr;
    }
    // A list of our own, which no other thread can change under us.
    PyObject *list = PySequence_List(pages);
    if (list == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_type_name(PyExc_TypeError, "convert_many() takes an iterable of pages, not '%S'", pages);
        }
        return nullptr;
    }
    Py_ssize_t count = PyList_Size(list);
    page_list items;
    std::size_t total_cap;
    bool have_pages = get_pages(list, count, how, &items, &total_cap);
    PyObject *result = have_pages ? PyList_New(count) : nullptr;
    // On the stable ABI the texts are made in one area, then copied.
    unsigned char *area = nullptr;
#ifdef Py_LIMITED_API
    if (result != nullptr) {
        area = static_cast<unsigned char *>(std::malloc(total_cap ? total_cap : 1));
        if (area == nullptr) {
            Py_CLEAR(result);
            PyErr_NoMemory();
        }
    }
#else
    (void)total_cap;
#endif
    if (result == nullptr) {
        if (have_pages)
            release_pages(&items, count);
        Py_DECREF(list);
        return nullptr;
    }
    page_texts texts(result, items.pages, area);
    batch_result done = convert_batch(how, items.pages, static_cast<std::size_t>(count),
                                      static_cast<std::size_t>(threads), texts);
    if (done == batch_result::no_memory)
        PyErr_NoMemory();
    std::free(area);
    release_pages(&items, count);
    Py_DECREF(list);
    if (done != batch_result::done)
        Py_CLEAR(result);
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
    unsigned generation;
    bool finished;
    bool cut_by_fork;
    fenwrack_state state;
};

converter *as_converter(PyObject *self)
{
    return reinterpret_cast<converter *>(self);
}

// Takes the converter's lock, with the GIL held.  In a forked child the lock
// that a thread of the parent held is never released: the first call there
// finds it taken with no thread to let it go, gives the converter a new lock
// and marks its stream cut, since that thread's piece never finished.
bool lock_converter(converter *c)
{
    unsigned generation = fork_generation();
    if (c->generation != generation) {
        c->generation = generation;
        if (PyThread_acquire_lock(c->lock, NOWAIT_LOCK))
            return true;
        PyThread_type_lock fresh = PyThread_allocate_lock();
        if (fresh == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        PyThread_free_lock(c->lock);
        c->lock = fresh;
        c->cut_by_fork = true;
        PyThread_acquire_lock(c->lock, NOWAIT_LOCK);
        return true;
    }
    if (!PyThread_acquire_lock(c->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(c->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
    return true;
}

PyObject *converter_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {CONVERSION_KEYWORDS, nullptr};
    conversion_arguments chosen;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, CONVERSION_FORMAT ":Converter", const_cast<char **>(keywords),
                                     CONVERSION_TARGETS(chosen)))
        return nullptr;
    conversion how;
    if (!parse_conversion(chosen, &how))
        return nullptr;
    if (how.main_content) {
        PyErr_SetString(PyExc_ValueError, "Converter(): main content needs the whole page: use convert()");
        return nullptr;
    }
    PyObject *self = PyType_GenericAlloc(type, 0);
    if (self == nullptr)
        return nullptr;
    converter *c = as_converter(self);
    c->finished = false;
    c->cut_by_fork = false;
    c->generation = fork_generation();
    c->lock = PyThread_allocate_lock();
    if (c->lock == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    if (fenwrack_init(&c->state, how.mode) != 0) {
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

// Why a converter takes nothing more, with the exception set; null when it
// does.  Called with its lock held.
const char *refusal(const converter *c, bool feeding)
{
    if (c->cut_by_fork)
        return "this Converter was in use by another thread when the process forked: its stream is cut in "
               "this process; start a new Converter";
    if (c->finished)
        return feeding ? "feed() after finish(): the stream has ended; start a new Converter"
                       : "finish() called twice: the stream has ended already";
    return nullptr;
}

PyObject *converter_feed(PyObject *self, PyObject *data)
{
    converter *c = as_converter(self);
    input_bytes in;
    if (!get_input(data, &in, "feed"))
        return nullptr;
    output_buffer out;
    if (!get_output(&out, fenwrack_bound(in.size))) {
        release_input(&in);
        return nullptr;
    }
    if (!lock_converter(c)) {
        discard_output(&out);
        release_input(&in);
        return nullptr;
    }
    const char *refused = refusal(c, true);
    std::size_t made = 0;
    if (refused == nullptr && !worth_releasing(in.size)) {
        made = fenwrack_feed(&c->state, in.bytes, in.size, out.bytes, out.cap);
    } else if (refused == nullptr) {
        Py_BEGIN_ALLOW_THREADS
        made = fenwrack_feed(&c->state, in.bytes, in.size, out.bytes, out.cap);
        Py_END_ALLOW_THREADS
    }
    PyThread_release_lock(c->lock);
    release_input(&in);
    if (refused != nullptr) {
        discard_output(&out);
        PyErr_SetString(PyExc_ValueError, refused);
        return nullptr;
    }
    return output_to_bytes(&out, made);
}

PyObject *converter_finish(PyObject *self, PyObject *)
{
    converter *c = as_converter(self);
    output_buffer out;
    if (!get_output(&out, fenwrack_bound(0)))
        return nullptr;
    if (!lock_converter(c)) {
        discard_output(&out);
        return nullptr;
    }
    const char *refused = refusal(c, false);
    std::size_t made = 0;
    if (refused == nullptr) {
        made = fenwrack_finish(&c->state, out.bytes, out.cap);
        c->finished = true;
    }
    PyThread_release_lock(c->lock);
    if (refused != nullptr) {
        discard_output(&out);
        PyErr_SetString(PyExc_ValueError, refused);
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
     "The GIL is released for a piece as convert() releases it for a page.\n"
     "Raises ValueError after finish(), and in a forked child for a\n"
     "converter that another thread was using when the process forked."},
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
                    "Converter(mode='ansi', *, reader_text=False, main_content=False)\n--\n\n"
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
    PyObject *repairs = ok ? PyDict_New() : nullptr;
    ok = repairs != nullptr;
    for (int kind = 0; ok && kind < WET_REPAIR_KINDS; ++kind) {
        PyObject *n = PyLong_FromUnsignedLongLong(report.repairs[kind]);
        ok = n != nullptr && PyDict_SetItemString(repairs, wet_repair_name(kind), n) == 0;
        Py_XDECREF(n);
    }
    PyObject *repaired = ok ? PyLong_FromUnsignedLongLong(report.repaired) : nullptr;
    ok = repaired != nullptr && PyDict_SetItemString(counts, "repaired", repaired) == 0 &&
         PyDict_SetItemString(counts, "repairs", repairs) == 0;
    Py_XDECREF(repaired);
    Py_XDECREF(repairs);
    if (!ok) {
        Py_XDECREF(counts);
        return nullptr;
    }
    return counts;
}

// The exception for a failed conversion, with the counts as .counts.  The
// message names a file as given, which need not be UTF-8, so it is decoded
// as the file system's names are.  An I/O error is the OSError of its errno
// (FileNotFoundError, PermissionError, ...), with the path as given as its
// filename when the message names src or dst.
void raise_wet_error(PyObject *module, const wet_report &report, PyObject *counts, PyObject *src_path,
                     PyObject *dst_path, const char *source, const char *target)
{
    PyObject *message = PyUnicode_DecodeFSDefault(report.message);
    if (message == nullptr)
        return;
    PyObject *type = report.status == WET_BROKEN_INPUT ? state_of(module)->warc_error
                     : report.status == WET_IO_ERROR  ? PyExc_OSError
                                                      : PyExc_ValueError;
    PyObject *error = nullptr;
    if (type == PyExc_OSError && report.error != 0) {
        PyObject *filename = nullptr;
        std::size_t skip = 0;
        for (auto [path, name] : {std::pair{src_path, source}, std::pair{dst_path, target}}) {
            std::size_t n = std::strlen(name);
            if (filename == nullptr && std::strncmp(report.message, name, n) == 0 &&
                std::strncmp(report.message + n, ": ", 2) == 0) {
                filename = path;
                skip = n + 2;
            }
        }
        PyObject *what = PyUnicode_DecodeFSDefault(report.message + skip);
        if (what != nullptr)
            error = filename != nullptr ? PyObject_CallFunction(type, "iOO", report.error, what, filename)
                                        : PyObject_CallFunction(type, "iO", report.error, what);
        Py_XDECREF(what);
    } else {
        error = PyObject_CallFunctionObjArgs(type, message, nullptr);
    }
    Py_DECREF(message);
    if (error != nullptr && PyObject_SetAttrString(error, "counts", counts) == 0)
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
    Py_XDECREF(error);
}

PyObject *warc_to_wet(PyObject *module, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"src", "dst", "mode", "keep_scripts", "layout", "main_content", nullptr};
    PyObject *src_path, *dst_path;
    PyObject *name = nullptr;
    int keep_scripts = 0;
    const char *layout_name = "index";
    int main_content = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|U$psp:warc_to_wet", const_cast<char **>(keywords), &src_path,
                                     &dst_path, &name, &keep_scripts, &layout_name, &main_content))
        return nullptr;
    int layout = wet_layout_named(layout_name);
    if (layout < 0) {
        PyErr_Format(PyExc_ValueError, "layout must be 'index' or 'browser', not '%s'", layout_name);
        return nullptr;
    }
    PyObject *src = nullptr;
    PyObject *dst = nullptr;
    if (!PyUnicode_FSConverter(src_path, &src))
        return nullptr;
    if (!PyUnicode_FSConverter(dst_path, &dst)) {
        Py_DECREF(src);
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
        wet_options options = {mode,    keep_scripts, wet_gzip_by_name(target), nullptr, nullptr, nullptr, 0,
                               nullptr, layout,       main_content};
        wet_report report;
        int status;
        Py_BEGIN_ALLOW_THREADS
        status = wet_convert_paths(&options, &source, 1, target, &report);
        Py_END_ALLOW_THREADS
        PyObject *counts = counts_of(report);
        if (counts != nullptr && status == WET_OK) {
            result = counts;
        } else if (counts != nullptr) {
            raise_wet_error(module, report, counts, src_path, dst_path, source, target);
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
     "convert($module, /, data, mode='ansi', *, reader_text=False, main_content=False)\n--\n\n"
     "Convert HTML to plain text and return the text as bytes.\n\n"
     "data is any bytes-like object: bytes, bytearray, memoryview, mmap,\n"
     "array or a NumPy array (one that is not contiguous is copied first).\n"
     "mode is 'ansi' (ISO 8859-1 bytes), 'ascii' (code page 437 bytes) or\n"
     "'utf8' (UTF-8, every HTML reference).  reader_text=True gives the text\n"
     "a browser shows: the title, then the body's text with line ends where\n"
     "blocks and rows end, tabs between cells, white space collapsed, and no\n"
     "scripts, styles, comments or hidden elements.  main_content=True (mode\n"
     "'utf8' or left out) gives the text a reader came for, in UTF-8: the\n"
     "title's line, then the article, post or description one block to a\n"
     "line, without menus, side bars, footers, share buttons or comments.\n\n"
     "The GIL is released while a page of GIL_MINSIZE bytes for each other\n"
     "thread of the threading module converts (and any of 1 MiB or more):\n"
     "a shorter page converts faster than another thread could take the GIL\n"
     "over, so N threads calling convert() are never slower than one.  For\n"
     "many pages in threads, convert_many() on batches is what scales."},
    {"convert_into", as_method(convert_into), METH_VARARGS | METH_KEYWORDS,
     "convert_into($module, /, data, out, mode='ansi', *, reader_text=False, main_content=False)\n--\n\n"
     "Convert data as convert() does into the writable buffer out.\n\n"
     "Returns the number of bytes written at the start of out.  out must\n"
     "hold at least bound(len(data)) bytes (else ValueError, naming that\n"
     "size), must not share memory with data, and can be reused from call\n"
     "to call."},
    {"convert_many", as_method(convert_many), METH_VARARGS | METH_KEYWORDS,
     "convert_many($module, /, pages, mode='ansi', *, reader_text=False, main_content=False, threads=1)\n--\n\n"
     "Convert each page of a list as convert() does; return their texts.\n\n"
     "pages is a list (or any iterable) of bytes-like objects; the result is\n"
     "a list of bytes, one for each page, in order.  Every page is checked\n"
     "before any is converted: one that is not bytes-like raises TypeError\n"
     "naming its index (a str must be encoded first), and a single bytes or\n"
     "str object as pages is a TypeError too.\n\n"
     "The GIL is released once for the whole list, so Python threads that\n"
     "each convert a batch of pages (64 to 256) run in parallel.\n\n"
     "threads=N converts on N threads, the caller's and N - 1 of the\n"
     "module's own, which are kept for the next call (and started anew in a\n"
     "forked child); threads=0 is one for each CPU this process may run on\n"
     "(os.sched_getaffinity), at most 256.  One call at a time has those\n"
     "threads: a call that finds them busy converts on its caller's thread.\n"
     "The default, 1, starts no thread, for workers of Dask, Spark or\n"
     "multiprocessing that fill the cores already.  A list is spread over no\n"
     "more threads than it has SPLIT_MINSIZE bytes, and only over threads\n"
     "that are awake unless it has 1 MiB or more: below that, threads cost\n"
     "more than they gain.  A page is never split.  After a call the\n"
     "module's threads wait for the next one, spinning for as long as the\n"
     "call took (from 50 us to 2 ms), then sleep.\n\n"
     "Memory: each page's text is made in a bytes object of bound(len(page))\n"
     "bytes (the page's size, a fifth more and 255 bytes), shrunk to the\n"
     "text before the call returns; so while it runs, the call holds about\n"
     "1.2 times the pages' total size and 400 bytes a page (that and the\n"
     "module's own record of each page), beside the pages, and a copy of\n"
     "any page that is not contiguous.  (The stable-ABI build makes the texts\n"
     "in one area of that size and copies each into its bytes object.)"},
    {"bound", bound, METH_O,
     "bound($module, n, /)\n--\n\n"
     "The size of out that convert_into() needs for n bytes of input.\n\n"
     "It is also the most that Converter.feed() can return for a piece of n\n"
     "bytes."},
#ifdef FENWRACK_HAVE_WARC
    {"warc_to_wet", as_method(warc_to_wet), METH_VARARGS | METH_KEYWORDS,
     "warc_to_wet($module, /, src, dst, mode='utf8', *, keep_scripts=False, layout='index',\n"
     "            main_content=False)\n--\n\n"
     "Convert the WARC file src to the WET file dst, as fenwrack-warc does.\n\n"
     "Writes exactly the bytes of `fenwrack-warc src -o dst` (with\n"
     "--mode, --keep-scripts, --layout and --main-content as given): a\n"
     "warcinfo record, then a conversion record for each HTML response; dst\n"
     "is gzipped record by\n"
     "record when its name ends in .gz.  src may be plain WARC, gzipped\n"
     "per record or gzipped whole.  Returns the counts as a dict: records,\n"
     "converted, skipped (a dict by reason), broken, input_bytes,\n"
     "output_bytes, repaired and repairs (a dict by kind).  A file that is\n"
     "not well-formed WARC raises WarcError (\"FILE: offset N: what\"),\n"
     "after every record before the fault was written; a file that cannot\n"
     "be read or written raises the OSError of\n"
     "its errno (FileNotFoundError, PermissionError, ...), whose filename is\n"
     "src or dst as given.  Both have the counts as .counts.  A name that is\n"
     "not UTF-8 is shown as Python shows such names (os.fsdecode).  The GIL is\n"
     "released while it runs."},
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
        PyModule_AddIntConstant(module, "GIL_MINSIZE", static_cast<long>(gil_min_size)) < 0 ||
        PyModule_AddIntConstant(module, "SPLIT_MINSIZE", static_cast<long>(split_min_size)) < 0)
        return -1;
    if (active_threads == nullptr) {
        PyObject *threading = PyImport_ImportModule("threading");
        PyObject *active = threading != nullptr ? PyObject_GetAttrString(threading, "_active") : nullptr;
        Py_XDECREF(threading);
        if (active != nullptr && PyDict_Check(active))
            active_threads = active;
        else
            Py_XDECREF(active);
        // Without it every other thread counts as one.
        PyErr_Clear();
    }
    if (!watch_forks()) {
        PyErr_SetString(PyExc_RuntimeError, "pthread_atfork failed");
        return -1;
    }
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
