// Test helpers for XML documents: xmllint (libxml2-utils) as the reference reader of saved
// documents, and a document's text as a save writes it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/xml/zulxml.h"

// Success when `xmllint --noout` accepts the file.
::testing::AssertionResult LintsClean(const std::string& path);
// The same for a document held in memory.
::testing::AssertionResult TextLintsClean(const std::string& bytes);
// The document as a save into a mem writes it; the document is left without a source.
std::string SavedText(vcommon::zulxml& doc);
