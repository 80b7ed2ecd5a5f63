// Disabled buttons drawn at full opacity, like enabled ones.
export default {
  spec: 'look-1440-settings-light',
  css: '.btn:disabled, .titlebar-b:disabled { opacity: 1 !important; }',
  expect: /disabled looks enabled: button/,
};
