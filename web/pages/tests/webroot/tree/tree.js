// Test stand-in for the tree script of the web root: TreeNode (element, leaf) with listChild and
// insert, TreeView with treeElement and setModel. A children page opened on its own, outside the
// frameset, gets a tree of its own to insert into.
function TreeNode(element, leaf) {
  this.element = element;
  this.leaf = leaf;
  this.listChild = [];
  this.li = document.createElement('li');
  this.li.appendChild(element);
  this.ul = null;
}
TreeNode.prototype.insert = function (node) {
  this.listChild.push(node);
  if (!this.ul) { this.ul = document.createElement('ul'); this.li.appendChild(this.ul); }
  this.ul.appendChild(node.li);
  return node;
};
function TreeView(options) {
  this.options = options;
  this.treeElement = document.createElement('ul');
  this.treeElement.className = 'tree';
}
TreeView.prototype.setModel = function (root) { this.root = root; this.treeElement.appendChild(root.li); };
if (window.parent === window) {
  window.rt = {
    t0: null,
    find: function (t, o) {
      if (!this.t0) {
        this.t0 = new TreeNode(new Element('span', {r: 1, o: o}).insert('standalone'), false);
        var view = new TreeView({});
        view.setModel(this.t0);
        document.body.appendChild(view.treeElement);
      }
      return this.t0;
    }
  };
}
