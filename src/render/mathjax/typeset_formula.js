// The part of MathJax that the program runs: TeX in, SVG out, on the lite DOM (no browser). Bundled at
// build time into one script that defines the global MathJaxTypesetter.
import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import 'mathjax-full/js/input/tex/base/BaseConfiguration.js';
import 'mathjax-full/js/input/tex/ams/AmsConfiguration.js';
import 'mathjax-full/js/input/tex/amscd/AmsCdConfiguration.js';
import 'mathjax-full/js/input/tex/boldsymbol/BoldsymbolConfiguration.js';
import 'mathjax-full/js/input/tex/braket/BraketConfiguration.js';
import 'mathjax-full/js/input/tex/cancel/CancelConfiguration.js';
import 'mathjax-full/js/input/tex/cases/CasesConfiguration.js';
import 'mathjax-full/js/input/tex/centernot/CenternotConfiguration.js';
import 'mathjax-full/js/input/tex/enclose/EncloseConfiguration.js';
import 'mathjax-full/js/input/tex/extpfeil/ExtpfeilConfiguration.js';
import 'mathjax-full/js/input/tex/gensymb/GensymbConfiguration.js';
import 'mathjax-full/js/input/tex/mathtools/MathtoolsConfiguration.js';
import 'mathjax-full/js/input/tex/newcommand/NewcommandConfiguration.js';
import 'mathjax-full/js/input/tex/physics/PhysicsConfiguration.js';
import 'mathjax-full/js/input/tex/textcomp/TextcompConfiguration.js';
import 'mathjax-full/js/input/tex/textmacros/TextMacrosConfiguration.js';
import 'mathjax-full/js/input/tex/upgreek/UpgreekConfiguration.js';
import 'mathjax-full/js/input/tex/unicode/UnicodeConfiguration.js';
import 'mathjax-full/js/input/tex/verb/VerbConfiguration.js';

// MathML attributes as MathJax keeps them: explicit values over inherited ones over the element's defaults
// over the math element's. MathJax chains four objects by their prototypes, and every node makes two fresh
// prototypes; the Qt JavaScript engine walks its whole table of object shapes each time an object first
// becomes a prototype, which made that most of a formula's time. These keep explicit and inherited values
// in plain objects and look through them in the same order.
const attributesModule = require('mathjax-full/js/core/MmlTree/Attributes.js');
const OriginalAttributes = attributesModule.Attributes;
const INHERIT = attributesModule.INHERIT;
const hasOwn = Object.prototype.hasOwnProperty;

function FlatAttributes(defaults, global) {
  this.global = global;
  // The math element's defaults are shared by every node, so they become a prototype only once.
  this.defaults = Object.assign(Object.create(global), defaults);
  this.inherited = {};
  this.attributes = {};
}
FlatAttributes.prototype = Object.create(OriginalAttributes.prototype);
FlatAttributes.prototype.constructor = FlatAttributes;
FlatAttributes.prototype.getInherited = function (name) {
  return hasOwn.call(this.inherited, name) ? this.inherited[name] : this.defaults[name];
};
FlatAttributes.prototype.get = function (name) {
  let value = hasOwn.call(this.attributes, name) ? this.attributes[name] : this.getInherited(name);
  if (value === INHERIT) {
    value = this.global[name];
  }
  return value;
};
attributesModule.Attributes = FlatAttributes;

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
// Every error is thrown rather than typeset as an error box: a formula that does not parse shows as its
// source. Packages that load code, read options or make links and colours are left out, and so is
// "noundefined", so an unknown command is an error too.
const tex = new TeX({
  packages: ['base', 'ams', 'amscd', 'boldsymbol', 'braket', 'cancel', 'cases', 'centernot', 'enclose',
             'extpfeil', 'gensymb', 'mathtools', 'newcommand', 'physics', 'textcomp', 'textmacros', 'upgreek',
             'unicode', 'verb'],
  formatError(jax, error) {
    throw error;
  },
});
// Paths in place of shared glyph definitions: every image stands alone. Formulas sit at the start of their
// line in a message, so an equation with a tag is set flush left rather than centred between blank margins.
const svg = new SVG({fontCache: 'none', displayAlign: 'left'});
const document = mathjax.document('', {InputJax: tex, OutputJax: svg});

// The formula as an SVG document whose viewBox is in thousandths of an em, with its baseline at y = 0.
// Throws the TeX error when the source does not parse.
export function typeset(source, display) {
  try {
    const container = document.convert(source, {display: display, em: 16, ex: 8, containerWidth: 1280});
    return adaptor.innerHTML(container);
  } finally {
    forgetDefinitions();
  }
}

// Each formula stands alone: commands, environments and labels that one defines are gone for the next,
// so that an image never depends on which formulas were typeset before it.
function forgetDefinitions() {
  for (const name of ['new-Delimiter', 'new-Command', 'new-Environment']) {
    tex.parseOptions.handlers.retrieve(name).map.clear();
  }
  tex.parseOptions.tags.reset();
}
