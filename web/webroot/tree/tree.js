// The tree of the web root's pages. A TreeNode holds one element (its label, an Element of
// prototype.js) and its children (listChild); a PelvoTree shows a model of TreeNodes as nested
// lists in its treeElement. A node with children, or made as a folder (its second argument not
// true), has a box before its label that folds and unfolds it; a click on a label marks it as
// the chosen one and runs the label's own onclick. Children inserted later (the data view loads
// them into the tree from another frame) appear at once, their folder unfolded. The tree's
// clicks are handled by the tree itself, on the lists' elements alone, so that nodes made by a
// page that has been left since still fold and unfold.
(function (global) {
  'use strict';

  // The box of an item: a folder's state, nothing for a leaf.
  function refresh(li) {
    var box = li.firstChild, list = li.lastChild;
    var children = list.childNodes.length > 0;
    var folder = children || li.classList.contains('folder');
    var closed = li.classList.contains('closed');
    box.textContent = !folder ? '' : !children ? '\u25B9' : closed ? '\u25B8' : '\u25BE';
  }

  function setOpen(li, open) {
    if (open) li.classList.remove('closed'); else li.classList.add('closed');
    refresh(li);
  }

  function choose(li) {
    var chosen = li.ownerDocument.querySelectorAll('li.chosen');
    for (var i = 0; i < chosen.length; ++i) chosen[i].classList.remove('chosen');
    li.classList.add('chosen');
  }

  // leaf: true for a node that never has children.
  global.TreeNode = function (element, leaf) {
    var doc = element && element.ownerDocument ? element.ownerDocument : document;
    this.element = element;
    this.leaf = leaf === true;
    this.listChild = [];
    this.parent = null;
    this.li = doc.createElement('li');
    this.li.className = this.leaf ? 'leaf' : 'folder';
    var box = doc.createElement('span');
    box.className = 'box';
    this.li.appendChild(box);
    var label = doc.createElement('span');
    label.className = 'label';
    if (element) label.appendChild(element);
    this.li.appendChild(label);
    this.li.appendChild(doc.createElement('ul'));
    refresh(this.li);
  };

  global.TreeNode.prototype.insert = function (child) {
    child.parent = this;
    this.listChild.push(child);
    this.li.lastChild.appendChild(child.li);
    setOpen(this.li, true);
    return child;
  };

  global.TreeNode.prototype.toggle = function () {
    setOpen(this.li, this.li.classList.contains('closed'));
  };

  // options: accepted for the pages that give them ({aAsChild: true}); the tree looks the same.
  global.PelvoTree = function (options) {
    this.options = options || {};
    this.root = null;
    var tree = document.createElement('ul');
    tree.className = 'tree';
    tree.addEventListener('click', function (event) {
      for (var e = event.target; e && e !== tree; e = e.parentNode) {
        if (!e.classList) continue;
        if (e.classList.contains('box')) {
          setOpen(e.parentNode, e.parentNode.classList.contains('closed'));
          return;
        }
        if (e.classList.contains('label')) {
          choose(e.parentNode);
          return;
        }
      }
    });
    this.treeElement = tree;
  };

  global.PelvoTree.prototype.setModel = function (root) {
    if (this.root) this.treeElement.removeChild(this.root.li);
    this.root = root;
    if (root) this.treeElement.appendChild(root.li);
  };

  // A page of children opened on its own, outside its frameset, shows them in a tree of its own.
  if (global.parent === global && !global.rt) {
    global.rt = {
      t0: null,
      find: function (tree, id) {
        if (!this.t0) {
          this.t0 = new global.TreeNode(new global.Element('span', {o: id}).insert(String(id)), false);
          var view = new global.PelvoTree();
          view.setModel(this.t0);
          document.body.appendChild(view.treeElement);
        }
        return this.t0;
      }
    };
  }
})(window);
