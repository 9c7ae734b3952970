// What the pages may not show on the Linux desktop, and how to gather every
// text a page holds (shown or not yet shown) to look for it.
'use strict';

// The other system's name, its audio interface, its settings paths, drive
// letters, program folders and installers.
const FOREIGN_PLACES = /windows|wasapi|ms-settings|privacy & security|[a-z]:\\|appdata|program files|\.exe\b/i;

// One web view language tag for each of the eleven locales.
const LOCALE_TAGS = ['en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'de-DE', 'fr-FR', 'es-ES', 'it-IT', 'pt-BR', 'pt-PT'];

// The document's title, every text node, and the attributes a person reads.
function pageTexts(page) {
  return page.evaluate(() => {
    const texts = [document.title];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue.trim() !== '') texts.push(node.nodeValue.trim());
    }
    for (const el of document.querySelectorAll('[placeholder], [title], [aria-label], [alt]')) {
      for (const name of ['placeholder', 'title', 'aria-label', 'alt']) {
        if (el.hasAttribute(name)) texts.push(el.getAttribute(name));
      }
    }
    return texts;
  });
}

module.exports = { FOREIGN_PLACES, LOCALE_TAGS, pageTexts };
