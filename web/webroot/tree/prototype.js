// Element helpers of the web root's pages: $(id) finds an element, new Element(tag, attributes)
// makes one, and both come with insert (a text is inserted as HTML, an element appended; returns
// the element itself), readAttribute and writeAttribute. The pages of the host and of the report
// generator call these; nothing else is assumed of the browser than the DOM.
(function (global) {
  'use strict';

  function extend(element) {
    if (!element || element.insert) return element;
    element.insert = function (content) {
      if (content === null || content === undefined) return this;
      if (typeof content === 'object' && content.nodeType) {
        this.appendChild(content);
      } else {
        this.insertAdjacentHTML('beforeend', String(content));
      }
      return this;
    };
    element.readAttribute = function (name) {
      return this.getAttribute(name);
    };
    element.writeAttribute = function (name, value) {
      if (value === null || value === undefined || value === false) {
        this.removeAttribute(name);
      } else {
        this.setAttribute(name, value === true ? name : String(value));
      }
      return this;
    };
    return element;
  }

  global.$ = function (id) {
    return extend(typeof id === 'string' ? document.getElementById(id) : id);
  };

  // Called with new: the object returned is the element itself.
  global.Element = function (tag, attributes) {
    var element = document.createElement(tag);
    for (var name in attributes || {}) {
      if (Object.prototype.hasOwnProperty.call(attributes, name)) {
        element.setAttribute(name, String(attributes[name]));
      }
    }
    return extend(element);
  };
  global.Element.extend = extend;
})(window);
