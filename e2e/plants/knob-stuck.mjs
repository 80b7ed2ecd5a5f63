// Switches whose knob stays at the start when on.
export default {
  spec: 'look-900-settings-light',
  css: '.switch.on::after { transform: none !important; }',
  expect: /switch knob astray: .*on has its knob .*not at its end/,
};
