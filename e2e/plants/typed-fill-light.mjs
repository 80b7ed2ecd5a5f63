// The fields' text painted in a pale fill colour over their own ink, in the light theme.
export default {
  spec: 'look-1280-settings-light',
  css: '.field { -webkit-text-fill-color: #e9e2d3; }',
  expect: /typed text faint: input\.field/,
};
