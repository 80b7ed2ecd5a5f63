// Home's «Сегодня» section clipped to 330 px, hiding its last tasks.
export default {
  spec: 'look-1440-planning-light',
  css: 'section[aria-label="Сегодня"] { max-height: 330px !important; overflow: hidden !important; }',
  expect: /item cut off: .* is cut by section/,
};
