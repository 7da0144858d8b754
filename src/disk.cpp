#include "disk.hpp"
