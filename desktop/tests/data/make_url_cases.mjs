// Writes url_cases.json: palette-link inputs with node's URL serialisation (null when node
// refuses the text) and whether the link is a palette link (scheme corvella, host import).
// Run: node desktop/tests/data/make_url_cases.mjs > desktop/tests/data/url_cases.json
const inputs = [
  'CORVELLA://IMPORT/p a#x y', 'corvella://import#payload', 'corvella://Import/?q=1#f',
  'corvella://user:pw@import:8080/a/./b/../c?x y#\u00e9', '  corvella://im\tport#frag  ',
  'corvella://import#a^b`c{d}"e<f>', "corvella://import/a`{}?q '`#f", 'corvella://import:0080/x',
  'corvella://other#x', 'corvella:import#x', 'corvella:///import#x', 'https://import/#x', 'corvella://imp ort/',
  'corvella://import:99999/', 'corvella://import\\x', 'corvella', '1corvella://import', 'corvella://import',
  'corvella://IMPORT:/#', 'corvella://import/%zz#%41', 'corvella://import/a/..', 'corvella://import/%2e/b',
];
const cases = inputs.map((input) => {
  let href = null;
  let accepted = false;
  try {
    const url = new URL(input);
    href = url.href;
    accepted = url.protocol === 'corvella:' && url.href.startsWith('corvella://') && url.hostname.toLowerCase() === 'import';
  } catch {}
  return { input, href, accepted };
});
console.log(JSON.stringify(cases, null, 2));
