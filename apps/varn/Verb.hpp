// The varn tool's verbs. Each verb lives in one file and registers itself with VARN_VERB; the tool's main parses
// the command line and runs the chosen verb. A verb's run returns the exit status; a varn::Error that escapes it
// is reported by main as "varn: FILE: message" with status 1.
#pragma once

#include "varn/core/Diagnostics.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace varn::tool {

// Adds the verb's subcommand to the tool and returns what runs when it is chosen.
using Setup = std::function<std::function<int()>(CLI::App& tool)>;

struct Verb {
    std::string name;
    Setup setup;
};

std::vector<Verb>& verbs();

struct VerbRegistrar {
    VerbRegistrar(std::string name, Setup setup);
};

// Prints "varn: FILE: message" (or "varn: message" without a file) on standard error; returns 1.
int report(const std::string& file, const std::string& message);

// The sink of every verb: warnings ("Warning: <message>") and traces on standard error, so that standard output
// carries the verb's data only; debug dumps as the standard sink writes them. Lines never interleave.
Diagnostics& diagnostics();

}  // namespace varn::tool

#define VARN_VERB(name, setup) static const ::varn::tool::VerbRegistrar varnVerb_##name(#name, setup)
