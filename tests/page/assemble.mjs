// Assembles the page the way the host does at start: one left-to-right pass over the document
// that puts the theme class and the Base64 of the two fonts in place of their placeholders.
// Inserted text is not searched again.
//
//   node assemble.mjs [OUT.html]   writes the assembled page (default: standard output)
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Paths of what the host embeds, relative to the repository root.
export const files = {
  page: 'ui/page.html',
  jost: 'resources/fonts/jost.woff2',
  inter: 'resources/fonts/inter.woff2',
  jostExt: 'resources/fonts/jost-latin-ext.woff2',
  interExt: 'resources/fonts/inter-latin-ext.woff2',
};

export const readRepoFile = rel => readFileSync(path.join(root, rel));

// values: { THEME, JOST, INTER, JOST_EXT, INTER_EXT } as texts.
export function assemble(template, values) {
  return template.replace(/\{\{(THEME|JOST_EXT|INTER_EXT|JOST|INTER)\}\}/g, (_, name) => values[name]);
}

export function assemblePage() {
  return assemble(readRepoFile(files.page).toString('utf8'), {
    THEME: 'theme-a',
    JOST: readRepoFile(files.jost).toString('base64'),
    INTER: readRepoFile(files.inter).toString('base64'),
    JOST_EXT: readRepoFile(files.jostExt).toString('base64'),
    INTER_EXT: readRepoFile(files.interExt).toString('base64'),
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const html = assemblePage();
  if (process.argv[2]) writeFileSync(process.argv[2], html);
  else process.stdout.write(html);
}
