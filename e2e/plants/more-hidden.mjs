// The Calendar's «+N ещё» links at visibility: hidden.
export default {
  spec: 'look-1280-planning-light',
  css: '.more-link { visibility: hidden !important; }',
  expect: /calendar-more: .*more-link.* is not what a person can press/,
};
