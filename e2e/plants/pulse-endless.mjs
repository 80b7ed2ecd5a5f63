// The chosen section of the sidebar pulsing for ever, as a CSS animation.
export default {
  spec: 'look-900-settings-dark',
  css: '@keyframes plant-pulse { 50% { opacity: 0.6; } } .sb-item { animation: plant-pulse 1.2s ease-in-out infinite; }',
  expect: /endless animation: \S*sb-item/,
};
