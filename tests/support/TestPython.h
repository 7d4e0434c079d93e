#pragma once

namespace plom::test
{
/** The Python interpreter the tests' peers and checks run on. */
inline constexpr const char* pythonProgram = PLOM_TEST_PYTHON;
} // namespace plom::test
