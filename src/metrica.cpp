#include "metrica.hpp"
