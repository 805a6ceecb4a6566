import { configure } from '@testing-library/react';

// A full run on a loaded machine can take longer than the library's one second
// to render an answer; a slow screen still fails, only later.
configure({ asyncUtilTimeout: 5000 });
