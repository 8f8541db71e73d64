// The core family's front door: bytes, the cursor over them, errors and diagnostics, files and folders, number
// text and the JSON and XML text writers that every other family builds on.
#pragma once

#include "varn/core/Ascii.hpp"
#include "varn/core/Axes.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Bytes.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/MemoryBudget.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/OrderedMap.hpp"
#include "varn/core/OutputFolder.hpp"
#include "varn/core/Platform.hpp"
#include "varn/core/Utf8.hpp"
#include "varn/core/Version.hpp"
#include "varn/core/XmlWriter.hpp"
