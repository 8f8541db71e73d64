// The package family's front door: the one handle on an installation (Packages.hpp) with its index, the zip
// archives it reads, resource paths below res/, and packages written back.
#pragma once

#include "varn/package/PackageForms.hpp"
#include "varn/package/PackageIndex.hpp"
#include "varn/package/PackageList.hpp"
#include "varn/package/PackageWriter.hpp"
#include "varn/package/Packages.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/package/ZipArchive.hpp"
