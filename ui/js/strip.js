// The font list as a strip in narrow windows (see style.css): it scrolls
// sideways, so its ends say whether more fonts lie beyond them. The strip's
// element carries `data-more-start` and `data-more-end` while fonts are
// hidden before or after the visible part; the style sheet fades those ends.
// The element tree never names these attributes, so drawing keeps them.

const SLACK = 1; // pixels of rounding in a scroll position

// Marks the ends of a list element that scrolls sideways, from its scroll
// position and sizes; a list that does not scroll sideways has neither mark.
export function markStripEnds(list) {
  if (!list) return;
  const hiddenBefore = list.scrollLeft > SLACK;
  const hiddenAfter = list.scrollLeft + list.clientWidth < list.scrollWidth - SLACK;
  if (hiddenBefore) list.setAttribute('data-more-start', '');
  else list.removeAttribute('data-more-start');
  if (hiddenAfter) list.setAttribute('data-more-end', '');
  else list.removeAttribute('data-more-end');
}

// A vertical turn of the wheel over the strip scrolls it sideways, as a mouse
// without a sideways wheel has no other way along it.
export function scrollStripByWheel(event) {
  const list = event.currentTarget;
  if (list.scrollWidth <= list.clientWidth || event.deltaX !== 0 || event.deltaY === 0) return;
  event.preventDefault();
  list.scrollLeft += event.deltaMode === 1 ? event.deltaY * 30 : event.deltaY;
}

// Keeps the marks of the document's font list up to date: after each
// drawing (call `markFontStrip`), on each scroll of it and on each resize.
export function watchFontStrip(doc) {
  const mark = () => markStripEnds(doc.querySelector('.font-list'));
  doc.addEventListener(
    'scroll',
    (event) => {
      if (event.target instanceof Element && event.target.classList.contains('font-list')) mark();
    },
    true,
  );
  doc.defaultView.addEventListener('resize', mark);
  return mark;
}
