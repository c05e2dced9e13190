// What the console's browser area shows for a file: an HTML page (the start page, a page of the
// data folder) as HTML, every other document as readable, indented XML (cut after a number of
// lines, which the page says), and a file that is not there or cannot be read as a line that
// says so. When the data folder holds no start page the console's own is shown.
#pragma once

#include <QString>

namespace volmoraxml {

struct BrowserPage {
  bool html = false;
  QString text;
};

// The most lines of a document shown.
inline constexpr int kMaxShownLines = 20000;

// The page of `file`; `start_page` marks the state-0 page, whose absence shows the console's
// own start page.
BrowserPage PageOf(const QString& file, bool start_page = false);

// The console's own start page.
QString OwnStartPage();

}  // namespace volmoraxml
