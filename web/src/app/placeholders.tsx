// The pages behind the routes of Root.
export { ConnectPage } from '../connect-page/ConnectPage';

export { Workspace } from '../workspace/Workspace';
