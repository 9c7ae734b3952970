// The account the local services offer at every start: an e-mail and
// password sign-in whose account has a team with a folder, so that both the
// personal space and a team folder can be chosen as an upload destination.
export const demoAccount = {
  email: 'demo@corvamote.test',
  password: 'Corvamote-demo-1',
  services: {
    me: { accountID: 'acct-demo', profile: { email: 'demo@corvamote.test', displayName: 'Demo User' } },
    teams: { teams: [{ id: 'team-demo', name: 'Demo Team' }] },
    folders: { 'team-demo': { folders: [{ id: 'folder-meetings', name: 'Meetings' }] } },
  },
};
