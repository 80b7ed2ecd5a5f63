// An enabled primary button drawn faded, as a disabled one.
export default {
  spec: 'look-1280-settings-light',
  css: '.btn-primary:not(:disabled) { opacity: 0.45 !important; }',
  expect: /primary faded: button/,
};
