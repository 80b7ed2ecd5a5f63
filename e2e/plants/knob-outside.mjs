// Dark switches with their knobs moved outside their tracks.
export default {
  spec: 'look-1440-settings-dark',
  css: '[data-theme=dark] .switch::after { left: 30px !important; }',
  expect: /switch knob astray: .*outside it/,
};
