// A dialog's scrim laid under the page's header and sidebar.
export default {
  spec: 'look-900-settings-dark',
  css: '.scrim { z-index: 0 !important; } .sb, header { position: relative; z-index: 1; }',
  expect: /covered: .* by /,
};
