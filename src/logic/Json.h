#pragma once

#include <nlohmann/json.hpp>

// Every JSON the system stores or sends keeps its keys in insertion order.
using Json = nlohmann::ordered_json;
