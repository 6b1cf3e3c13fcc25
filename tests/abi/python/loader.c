/* A stand-in of the runtime's Python loader as a native plug-in library: the
 * runtime stand-in loads it like any plug-in, and its quillmar_init brings up
 * an embedded Python interpreter (once per process), imports the guest side
 * generated in Python and its plug-in, and registers each contract that the
 * guest's quillmar_init returns behind a VM entry that calls the guest's ABI
 * functions (loader.py). A reload imports the modules afresh.
 *
 * The bundle is found through QRT_PYTHON_BUNDLE (the directory holding the
 * generated `guest` package and the plug-in module), QRT_PYTHON_PLUGIN (the
 * plug-in module's name) and QRT_PYTHON_PATH (directories to put on sys.path
 * first: this loader's Python half and the runtime module stand-ins). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>

#include "quillmar_abi.h"

#ifndef QRT_LIBPYTHON
#error "QRT_LIBPYTHON names the libpython shared object"
#endif

__attribute__((visibility("default"))) uint32_t quillmar_abi_version(void) { return 1U; }

static AbiError fail(const char* message) {
    AbiError err = {(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)message, strlen(message)}};
    return err;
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
    PyGILState_STATE gil = PyGILState_Ensure();
    AbiError result = fail("the Python loader failed");
    PyObject* sys_path = PySys_GetObject("path");
    PyObject* dirs = PyUnicode_FromString(path);
    PyObject* parts = dirs != NULL ? PyUnicode_Split(dirs, PyUnicode_FromString(":"), -1) : NULL;
    if (sys_path != NULL && parts != NULL) {
        for (Py_ssize_t i = PyList_Size(parts) - 1; i >= 0; --i) PyList_Insert(sys_path, 0, PyList_GetItem(parts, i));
    }
    PyObject* module = PyImport_ImportModule("loader");
    PyObject* code = module != NULL ? PyObject_CallMethod(module, "init", "KKss", (unsigned long long)(uintptr_t)host,
                                                          (unsigned long long)(uintptr_t)ctx, bundle, plugin)
                                    : NULL;
    if (code == NULL) {
        PyErr_Print();
    } else if (PyLong_AsLong(code) == 0) {
        result = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    }
    Py_XDECREF(code);
    Py_XDECREF(module);
    Py_XDECREF(parts);
    Py_XDECREF(dirs);
    PyGILState_Release(gil);
    return result;
}

/* The smoke round trip's entry into the plug-in (scripts/check-abi-matrix.sh
 * --smoke): the plug-in module's calls of the host contracts and peers; the
 * number of failures, or -1 when the plug-in module has no such entry. */
__attribute__((visibility("default"))) int quillmar_smoke_guest_calls(const HostApi* host) {
    if (!Py_IsInitialized()) return -1;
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
