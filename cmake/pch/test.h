// The precompiled headers of a test binary: the libraries' set plus the test framework.
#pragma once

#include "lib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
