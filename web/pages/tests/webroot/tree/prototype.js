// Test stand-in for the helper library that the tree pages load from the web root: $, Element
// and the element methods insert (a text is inserted as HTML), readAttribute, writeAttribute.
function extend(e) {
  if (!e) return e;
  e.insert = function (x) {
    if (typeof x === 'string') this.insertAdjacentHTML('beforeend', x); else this.appendChild(x);
    return this;
  };
  e.readAttribute = function (n) { return this.getAttribute(n); };
  e.writeAttribute = function (n, v) { this.setAttribute(n, v); return this; };
  return e;
}
function $(id) { return extend(document.getElementById(id)); }
function Element(tag, attributes) {
  var e = document.createElement(tag);
  for (var k in attributes) e.setAttribute(k, attributes[k]);
  return extend(e);
}
