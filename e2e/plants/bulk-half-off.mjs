// The selection bar moved half off the left edge.
export default {
  spec: 'look-1440-days-light',
  css: '.bulk { left: 0 !important; transform: translateX(-50%) !important; }',
  expect: /layer outside the window: div\.bulk|layer outside the window: .*bulk/,
};
