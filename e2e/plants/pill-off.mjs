// The mini window's pill pushed past the window's right edge.
export default {
  spec: 'look-1440-days-dark',
  css: '#pill { transform: translateX(60px) !important; }',
  expect: /layer outside the window: .*#?pill|layer outside the window: div «/,
};
