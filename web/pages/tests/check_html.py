#!/usr/bin/python3
"""Checks that pages parse as HTML: the elements that must be closed are closed and nested, and
no element starts inside a textarea, a title or a preformatted block (a sign of text that was not
escaped). Pages are read as CP1251 unless they are valid UTF-8. Prints each problem and exits 1
when there is any."""
import sys
from html.parser import HTMLParser

# A caption ends where its table row begins (the log view leaves it open, as browsers allow).
CLOSED = {"html", "head", "body", "table", "form", "textarea", "script", "select", "pre", "frameset",
          "title", "font", "span", "a", "b", "option", "object"}
TEXT_ONLY = {"textarea", "title", "pre"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []

    def handle_starttag(self, tag, attrs):
        if any(t in TEXT_ONLY for t in self.stack):
            self.problems.append("<%s> inside <%s> at line %d" % (tag, self.stack[-1], self.getpos()[0]))
        if tag in CLOSED:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag not in CLOSED:
            return
        if not self.stack or self.stack[-1] != tag:
            self.problems.append("</%s> does not close %s at line %d" % (tag, self.stack[-1:] or "nothing",
                                                                       self.getpos()[0]))
            if tag in self.stack:
                while self.stack.pop() != tag:
                    pass
            return
        self.stack.pop()

    def close(self):
        super().close()
        if self.stack:
            self.problems.append("not closed: %s" % self.stack)


def main():
    bad = 0
    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = data.decode("cp1251")
        checker = Checker()
        checker.feed(text)
        checker.close()
        for p in checker.problems:
            print("%s: %s" % (path, p))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main())
