#include "mcp/api_request_arguments.hpp"
