/* A stand-in of the runtime's Python loader as a native plug-in library: the
 * runtime stand-in loads it like any plug-in, and its quillmar_init brings up
 * an embedded Python interpreter (once per process), imports the guest side
 * generated in Python and its plug-in, and registers each contract that the
 * guest's quillmar_init returns behind a VM entry that calls the guest's ABI
 * functions (loader.py). A reload imports the modules afresh.
 *
 * The bundle is found through QRT_PYTHON_BUNDLE (the directory holding the
 * generated `guest` package and the plug-in module), QRT_PYTHON_PLUGIN (the
 * plug-in module's name) and QRT_PYTHON_PATH (directories to put first on
 * sys.path, each once: this loader's Python half and the runtime module
 * stand-ins).
 *
 * The entries of every interface are the C functions below, which forward to
 * the ctypes callbacks of loader.py: ctypes gives a thread that Python has
 * not seen a new thread state at every entry and deletes it at the exit,
 * which costs a host thread other than the one that started the interpreter
 * some fifteen times a call. So each such thread gets one thread state at its
 * first entry, which its later entries use and which is deleted when the
 * thread ends. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>
#include <pthread.h>

#include "quillmar_abi.h"

#ifndef QRT_LIBPYTHON
#error "QRT_LIBPYTHON names the libpython shared object"
#endif

__attribute__((visibility("default"))) uint32_t quillmar_abi_version(void) { return 1U; }

static AbiError fail(const char* message) {
    AbiError err = {(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)message, strlen(message)}};
    return err;
}

/* ---- A thread state per thread ----
 *
 * The key's value: the thread state this library made for the thread (or
 * took over from a previous load of it), or NOT_OURS for a thread whose
 * state belongs to someone else (the interpreter's first thread, a Python
 * host's threads). A state made here is marked in its dictionary, so that a
 * load after an unload, whose key is new, takes over the states that threads
 * still running kept from the one before. */
static pthread_key_t kept_key;
static char not_ours;
#define NOT_OURS ((void*)&not_ours)
#define KEPT_MARK "quillmar_loader_kept_thread_state"

/* The thread ends: its state goes, the way PyGILState_Release deletes the one
 * it made (the count of the ensure that made it drops to 0). */
static void release_thread_state(void* value) {
    if (value == NOT_OURS || !Py_IsInitialized()) return;
    PyEval_RestoreThread(value);
    PyGILState_Release(PyGILState_UNLOCKED);
}

__attribute__((constructor)) static void start_keys(void) {
    if (pthread_key_create(&kept_key, release_thread_state) != 0) abort();
}

/* Unloading: the unloading thread's own state goes now; one that another
 * thread keeps stays with it, marked for the next load. */
__attribute__((destructor)) static void stop_keys(void) {
    void* value = pthread_getspecific(kept_key);
    pthread_key_delete(kept_key);
    if (value != NULL) release_thread_state(value);
}

/* Called at every entry, without the GIL: gives the calling thread a
 * lasting thread state when it has none. */
static void keep_thread_state(void) {
    if (pthread_getspecific(kept_key) != NULL || !Py_IsInitialized()) return;
    const int fresh = PyGILState_GetThisThreadState() == NULL;
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* dict = PyThreadState_GetDict();
    void* value = NOT_OURS;
    if (fresh) {
        /* The ensure's count stays: the ctypes entries' own ensure and
         * release then find this state and keep it. */
        if (dict != NULL) (void)PyDict_SetItemString(dict, KEPT_MARK, Py_True);
        PyErr_Clear();
        value = PyEval_SaveThread();
    } else {
        if (dict != NULL && PyDict_GetItemString(dict, KEPT_MARK) != NULL) value = PyThreadState_Get();
        PyGILState_Release(gil);
    }
    if (pthread_setspecific(kept_key, value) != 0 && value != NOT_OURS) release_thread_state(value);
}

/* ---- The entries ----
 *
 * loader.py sets an interface's entries to its ctypes callbacks and hands
 * it to fill_interface with room for a Forward, which it keeps with the
 * load's other records: the callbacks move there and these entries take
 * their place. Each load has Forwards of its own, so that a second load in
 * this library (a swap to the same path, a second open of it) leaves the
 * first one's interfaces as they were. */
typedef void (*CreateEntry)(VmLoaderData, const HostApi*, const void*, GuestContractInstance*);
typedef void (*DestroyEntry)(VmLoaderData, const HostApi*, GuestContractInstance);
typedef void (*CallEntry)(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, CallArena*, AbiError*);
struct Forward {
    CreateEntry create;
    DestroyEntry destroy;
    CallEntry call;
    VmLoaderData data;
};
_Static_assert(sizeof(struct Forward) == 4 * sizeof(void*), "loader.py's FORWARD_WORDS");

static void create_entry(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    const struct Forward* f = loader.data;
    keep_thread_state();
    f->create(f->data, host, args, out);
}

static void destroy_entry(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    const struct Forward* f = loader.data;
    keep_thread_state();
    f->destroy(f->data, host, instance);
}

static void call_entry(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                       CallArena* arena, AbiError* err) {
    const struct Forward* f = loader.data;
    keep_thread_state();
    f->call(f->data, instance, fn, args, out, arena, err);
}

static int fill_interface(GuestContractInterface* iface, struct Forward* forward) {
    *forward = (struct Forward){iface->create_instance, iface->destroy_instance, iface->dispatch.vm.call,
                                iface->dispatch.vm.loader_data};
    iface->create_instance = create_entry;
    iface->destroy_instance = destroy_entry;
    iface->dispatch.vm.call = call_entry;
    iface->dispatch.vm.loader_data.data = forward;
    return 0;
}

/* This library's flag in loader.py (null before the first load): set while
 * the library is mapped, cleared as it is unmapped, when the runtime has
 * destroyed its instances; the next load then lets this library's loads go.
 * The flag is loader.py's memory, so it outlives the library. */
static int* mapped_flag;

__attribute__((destructor)) static void unmapped(void) {
    if (mapped_flag != NULL) __atomic_store_n(mapped_flag, 0, __ATOMIC_RELEASE);
}

__attribute__((visibility("default"))) AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {
    if (host == NULL || ctx == NULL) return fail("null parameter in quillmar_init");
    const char* bundle = getenv("QRT_PYTHON_BUNDLE");
    const char* plugin = getenv("QRT_PYTHON_PLUGIN");
    const char* path = getenv("QRT_PYTHON_PATH");
    if (bundle == NULL || plugin == NULL || path == NULL) return fail("QRT_PYTHON_BUNDLE, _PLUGIN or _PATH unset");
    if (!Py_IsInitialized()) {
        /* Extension modules (ctypes) resolve the interpreter's symbols
         * globally, while the runtime opened this library locally. */
        if (dlopen(QRT_LIBPYTHON, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == NULL) return fail("libpython not loaded");
        Py_InitializeEx(0);
        /* The initialising thread holds the GIL until it lets go; every entry
         * takes it as it needs it, so that a host may call the bundle from
         * any thread, not only from the one that loaded it. */
        (void)PyEval_SaveThread();
    }
    keep_thread_state();
    PyGILState_STATE gil = PyGILState_Ensure();
    AbiError result = fail("the Python loader failed");
    /* Each directory goes to the front of sys.path once, however often the
     * bundle loads: a list that grew by them at every reload made every
     * import of the next one slower. */
    PyObject* sys_path = PySys_GetObject("path");
    PyObject* dirs = PyUnicode_FromString(path);
    PyObject* colon = PyUnicode_FromString(":");
    PyObject* parts = dirs != NULL && colon != NULL ? PyUnicode_Split(dirs, colon, -1) : NULL;
    if (sys_path != NULL && PyList_Check(sys_path) && parts != NULL) {
        for (Py_ssize_t i = PyList_Size(parts) - 1; i >= 0; --i) {
            PyObject* dir = PyList_GetItem(parts, i);
            for (Py_ssize_t at = PyList_Size(sys_path) - 1; at >= 0; --at) {
                const int same = PyObject_RichCompareBool(PyList_GetItem(sys_path, at), dir, Py_EQ);
                if (same < 0) PyErr_Clear();
                if (same > 0) PySequence_DelItem(sys_path, at);
            }
            PyList_Insert(sys_path, 0, dir);
        }
    }
    PyObject* module = PyImport_ImportModule("loader");
    if (module != NULL && mapped_flag == NULL) {
        PyObject* flag = PyObject_CallMethod(module, "library_flag", NULL);
        if (flag != NULL) mapped_flag = PyLong_AsVoidPtr(flag);
        Py_XDECREF(flag);
    }
    int (*fill)(GuestContractInterface*, struct Forward*) = fill_interface;
    unsigned long long fill_address = 0;
    memcpy(&fill_address, &fill, sizeof fill);
    PyObject* code = module != NULL && mapped_flag != NULL
                         ? PyObject_CallMethod(module, "init", "KKssKK", (unsigned long long)(uintptr_t)host,
                                               (unsigned long long)(uintptr_t)ctx, bundle, plugin, fill_address,
                                               (unsigned long long)(uintptr_t)mapped_flag)
                         : NULL;
    if (code == NULL) {
        if (PyErr_Occurred() != NULL) PyErr_Print();
    } else if (PyLong_AsLong(code) == 0) {
        result = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    }
    Py_XDECREF(code);
    Py_XDECREF(module);
    Py_XDECREF(parts);
    Py_XDECREF(colon);
    Py_XDECREF(dirs);
    PyGILState_Release(gil);
    return result;
}

/* The smoke round trip's entry into the plug-in (scripts/check-abi-matrix.sh
 * --smoke): the plug-in module's calls of the host contracts and peers; the
 * number of failures, or -1 when the plug-in module has no such entry. */
__attribute__((visibility("default"))) int quillmar_smoke_guest_calls(const HostApi* host) {
    if (!Py_IsInitialized()) return -1;
    keep_thread_state();
    PyGILState_STATE gil = PyGILState_Ensure();
    int failures = -1;
    PyObject* module = PyImport_ImportModule("loader");
    PyObject* count = module != NULL ? PyObject_CallMethod(module, "smoke_guest_calls", "K",
                                                           (unsigned long long)(uintptr_t)host)
                                     : NULL;
    if (count == NULL) {
        PyErr_Print();
    } else {
        failures = (int)PyLong_AsLong(count);
    }
    Py_XDECREF(count);
    Py_XDECREF(module);
    PyGILState_Release(gil);
    return failures;
}

/* The interpreter's thread states, for the loader's own checks
 * (tests/abi/threads/failures.c): a thread that called keeps one. */
__attribute__((visibility("default"))) size_t qrt_python_thread_states(void) {
    if (!Py_IsInitialized()) return 0;
    PyGILState_STATE gil = PyGILState_Ensure();
    size_t count = 0;
    for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); t != NULL;
         t = PyThreadState_Next(t))
        ++count;
    PyGILState_Release(gil);
    return count;
}

/* What the interpreter holds that a load could leave more of each time, for
 * the loader's own checks (tests/abi/threads/reloads.c): the entries of
 * sys.path, sys.modules and sys.path_importer_cache, and the objects that the
 * garbage collector tracks after a collection. 0, or -1 when one cannot be
 * read. */
__attribute__((visibility("default"))) int qrt_python_counts(size_t out[4]) {
    if (!Py_IsInitialized()) return -1;
    PyGILState_STATE gil = PyGILState_Ensure();
    /* Imported first, so that the count of modules is the same at every call. */
    PyObject* gc = PyImport_ImportModule("gc");
    int status = 0;
    static const char* const names[] = {"path", "modules", "path_importer_cache"};
    for (size_t i = 0; i < 3; ++i) {
        PyObject* o = PySys_GetObject(names[i]);
        const Py_ssize_t n = o != NULL ? PyObject_Length(o) : -1;
        if (n < 0) status = -1;
        out[i] = n < 0 ? 0 : (size_t)n;
    }
    PyObject* collected = gc != NULL ? PyObject_CallMethod(gc, "collect", NULL) : NULL;
    PyObject* objects = collected != NULL ? PyObject_CallMethod(gc, "get_objects", NULL) : NULL;
    const Py_ssize_t n = objects != NULL ? PyObject_Length(objects) : -1;
    if (n < 0) status = -1;
    out[3] = n < 0 ? 0 : (size_t)n;
    if (status != 0) PyErr_Clear();
    Py_XDECREF(objects);
    Py_XDECREF(collected);
    Py_XDECREF(gc);
    PyGILState_Release(gil);
    return status;
}
