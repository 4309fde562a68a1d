// vantordec.read_units: a file's video units on vantor-decode's input code.
#pragma once

#include <pybind11/pybind11.h>

void BindUnitReader(pybind11::module_ &m);
