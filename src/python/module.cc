// Module entry point of lirn_factor_rs._lirn_factor_rs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef lirn_module = {
    PyModuleDef_HEAD_INIT, "_lirn_factor_rs", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit__lirn_factor_rs(void) { return PyModule_Create(&lirn_module); }
